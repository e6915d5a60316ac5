// The conversation driver: the table of transfer states.

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "connect/currentcall.h"
#include "line/serial.h"
#include "proto/protocol.h"
#include "support/breaksig.h"
#include "support/logging.h"
#include "transfer/xferdeps.h"
#include "transfer/dcpxfer.h"
#include "transfer/multiplex.h"
#include "transfer/progress.h"
#include "transfer/xfercontext.h"
#include "transfer/xferdeps.h"

namespace {

char masterstate() {
  xferctx().masterrole = 1;
  return 'd';
}

char slavestate() {
  xferctx().masterrole = 0;
  return 'm';
}

char nextcommand() { return xferctx().masterrole == 1 ? 'e' : 'm'; }

char workscan() { return scandir(currentcall.remotename); }

char sendeof() { return seof(xferctx().masterrole); }

char hangupcheck() { return schkdir(xferctx().callerrole == 1); }

using StateFunction = char (*)();

// Indexed by letter - 'a'; "s" and "t" need the previous state and are
// handled by the driver itself.
constexpr StateFunction statetable[] = {
    sinit,        // a
    masterstate,  // b
    nextcommand,  // c
    workscan,     // d
    newrequest,   // e
    ssfile,       // f
    srfile,       // g
    sdata,        // h
    sendeof,      // i
    sbreak,       // j
    slavestate,   // k
    rinit,        // l
    rfile,        // m
    rsfile,       // n
    rrfile,       // o
    rdata,        // p
    reof,         // q
    hangupcheck,  // r
    nullptr,      // s
    nullptr,      // t
    endxfer,      // u
};

// What the conversation was doing in a state, in plain words, for the
// lines that name the state's letter.
const char *statewords(char state) {
  switch (state) {
    case 'a': case 'l': return "starting the file transfer protocol";
    case 'b': return "taking the master role";
    case 'c': return "between two commands";
    case 'd': return "looking for queued work";
    case 'e': return "reading the next queued command";
    case 'f': return "offering a file to send";
    case 'g': return "asking for a file";
    case 'h': return "sending a file's data";
    case 'i': return "ending a file sent";
    case 'j': return "asking to hang up";
    case 'k': return "taking the slave role";
    case 'm': return "waiting for the neighbour's next command";
    case 'n': return "serving a file the neighbour asked for";
    case 'o': return "taking a file the neighbour offered";
    case 'p': return "receiving a file's data";
    case 'q': return "ending a file received";
    case 'r': return "answering the neighbour's hang-up request";
    case 'u': return "ending the conversation";
    default: return "in no known state";
  }
}

char runstate(char state, char previous) {
  switch (state) {
    case 's':
      logmsg(0, "process: Connection lost to %s, previous system state = %c (%s)",
             currentcall.remotename, previous, statewords(previous));
      callfailure("the connection was lost during the conversation");
      return 'v';
    case 't':
      logmsg(0, "process: Aborting connection to %s, previous system state = %c (%s)",
             currentcall.remotename, previous, statewords(previous));
      callfailure("the conversation was aborted after an error (see the lines before)");
      return 'u';
    default:
      break;
  }
  if (state < 'a' || state > 'u') {
    logmsg(0, "process: Unknown state = %c, previous system state = %c", state, previous);
    return 't';
  }
  return statetable[state - 'a']();
}

uint64_t sendsize() {
  struct stat st;
  if (xferctx().xferfile == nullptr || fstat(fileno(xferctx().xferfile), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// What the state just run means for the report of the call in progress.
void noteprogress(char state, char next) {
  switch (state) {
    case 'b': progressrole(true); break;
    case 'k': progressrole(false); break;
    case 'h': progressdata(true, xferctx().xfercmd.fromfile, xferctx().filebytes, sendsize()); break;
    case 'p': progressdata(false, xferctx().localname, xferctx().filebytes, xferctx().announced); break;
    case 'i':  // a resend ('h', 'i') goes on with the same file
      if (next != 'h' && next != 'i') progressfiledone(next == 'c');
      break;
    case 'q': progressfiledone(next == 'c'); break;
    case 's': case 't': progressfiledone(false); break;
    default: break;
  }
}

}  // namespace

char runjob(char start) {
  char state = start, previous = 'v';
  for (;;) {
    checkbreak();
    logmsg(state == previous ? 14 : 4, "process: Machine state is = %c", state);
    if (state < 'e' || state > 'q') {
      logmsg(0, "process: Unknown state = %c for a job, previous system state = %c", state, previous);
      return 't';
    }
    char next = statetable[state - 'a']();
    noteprogress(state, next);
    if (next == 'c' || next == 'd' || next == 's' || next == 't') return next;
    previous = state;
    state = next;
  }
}

char process(int16_t role) {
  xferctx().callerrole = role;
  // Work kept by an earlier conversation may be offered again.
  forgettaken();
  xferctx().refusedrun = 0;
  char state = role == 1 ? 'a' : 'l';
  char previous = 'v';
  progressbegin(currentcall.remotename, curproto.letter, role == 1, progressterminal(linestdio()));
  while (state != 'v') {
    checkbreak();  // also between packets of a fast transfer
    logmsg(state == previous ? 14 : 4, "process: Machine state is = %c", state);
    char next = runstate(state, previous);
    // A protocol with channels: the jobs run side by side from here.
    if (curproto.channels != nullptr && (next == 'b' || next == 'k')) next = multiplex(role);
    noteprogress(state, next);
    previous = state;
    state = next;
  }
  progressend();
  endconversation();
  dcstats();
  return 'J';
}
