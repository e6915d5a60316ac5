#include "connect/handshake.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "connect/chat.h"
#include "connect/currentcall.h"
#include "connect/features.h"
#include "connect/nbrlock.h"
#include "line/serial.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/showbytes.h"
#include "support/settings.h"
#include "support/hostable.h"
#include "transfer/spoollimits.h"
#include "security/security.h"
#include "connect/checktime.h"
#include "connect/nbstime.h"
#include "connect/systems.h"

HandshakeTiming handshaketiming;

namespace {
constexpr char DLE = 0x10;
}

void writemsg(const char *text, bool framed) {
  size_t n = std::strlen(text);
  if (framed) swrite("\0\x10", 2);
  // swrite takes at most 65535 bytes at a time; messages are far shorter.
  while (n > 0) {
    uint16_t chunk = static_cast<uint16_t>(n > 4096 ? 4096 : n);
    swrite(text, chunk);
    text += chunk;
    n -= chunk;
  }
  if (framed) swrite("", 1);
}

namespace {
// One byte within the per-character time-out and the deadline; false when
// none came (the line being gone is logged).
bool readbyte(char *c, int timeout, long deadline) {
  if (deadline != 0) {
    long left = deadline - static_cast<long>(time(nullptr));
    if (left <= 0) return false;
    if (left < timeout) timeout = static_cast<int>(left);
  }
  if (sread(c, 1, static_cast<uint16_t>(timeout < 0 ? 0 : timeout)) >= 1) return true;
  linegonenote(1, "readmsg");
  return false;
}

// While the master waits for the first message after its login script:
// a "login failed" among the bytes before it is the far end refusing the
// login (the script's last send was a wrong password), and ends the wait.
bool watchrefusal = false;
bool loginrefused = false;  // the wait ended on a refusal

bool refusedlogin(std::string *noise, char c) {
  if (!watchrefusal) return false;
  noise->push_back(static_cast<char>(c & 0x7f));
  const std::string said = LOGIN_REFUSED;
  if (noise->size() > said.size()) noise->erase(0, noise->size() - said.size());
  if (*noise != said) return false;
  loginrefused = true;
  logmsg(0, "login refused: the far end said \"%s\"", LOGIN_REFUSED);
  callfailure("login refused by the far end (\"%s\"): check the login name and password of "
              "the systems file", LOGIN_REFUSED);
  return true;
}

// Skip to the DLE that opens a framed message, keeping what was skipped
// when asked to.
bool findstart(int timeout, long deadline, std::string *skipped) {
  long until = static_cast<long>(time(nullptr)) + 2L * (timeout > 0 ? timeout : 1);
  if (deadline == 0 || deadline > until) deadline = until;
  char c;
  std::string seen;
  for (int noise = 0; noise <= MSGNOISE; noise++) {
    if (!readbyte(&c, timeout, deadline)) return false;
    if ((c & 0x7f) == DLE) return true;
    if (skipped != nullptr) skipped->push_back(c);
    if (refusedlogin(&seen, c)) return false;
  }
  logmsg(1, "readmsg: no message start in %d bytes", MSGNOISE);
  return false;
}
}  // namespace

int readmsg(char *buf, int mode, int timeout, long deadline, std::string *skipped) {
  char c;
  if (mode == READ_FRAMED && !findstart(timeout, deadline, skipped)) return -1;
  for (int i = 0; i < MSGMAX; i++) {
    if (!readbyte(&c, timeout, deadline)) return -1;
    if (mode == READ_ECHO) swrite(&c, 1);
    c &= 0x7f;
    if (c == '\r' || c == '\n') c = '\0';
    buf[i] = c;
    if (c == '\0') break;
  }
  buf[MSGMAX - 1] = '\0';
  return static_cast<int>(std::strlen(buf));
}

std::string strangebytes(const std::string &skipped) {
  std::string rest;
  size_t i = 0;
  while (i < skipped.size()) {
    size_t end = skipped.find_first_of("\r\n", i);
    if (end == std::string::npos) end = skipped.size();
    std::string line = skipped.substr(i, end - i);
    line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
    if (line.compare(0, 11, "Welcome to ") != 0 || line.find("; login complete at ") == std::string::npos)
      rest += line;
    i = end + 1;
  }
  return rest;
}

void setproto(char letter) {
  const ProtocolDriver *row = protocols;
  for (; row->letter != '\0' && row->letter != letter; row++)
    logmsg(3, "setproto: wanted '%c', have '%c'", letter, row->letter);
  if (row->letter == '\0') {
    logmsg(0, "setproto: You said I have protocol '%c' but I cant find it!", letter);
    FATALEXIT();
  }
  curproto = *row;
}

// ---------------------------------------------------------------------------
// The handshake proper.

namespace {
void setstatus(HostState s) {
  if (currentcall.hostp != BADHOST) currentcall.hostp->status = s;
}

void markcalled() { didcall(currentcall.remotename); }

const char *ourname() {
  SecurityEntry *sec = currentcall.cursecurity;
  if (sec != nullptr && !sec->myname.empty()) return sec->myname.c_str();
  return settext(settings.nodename);
}

// The clock-setting entry of the master: run the time service.
char clockentry() {
  if (!nbstime()) callfailure("the time service gave no time");
  else {
    markcalled();
    currentcall.hungup = true;  // the time service's call ended well
    setstatus(HOST_DONE);
    if (currentcall.hostp != BADHOST && currentcall.hostp->stats)
      currentcall.hostp->stats->connected = static_cast<int32_t>(time(nullptr));
  }
  return 'K';
}

// Split "Sname word -xN" after its first character into three words of at
// most REMOTENAME_MAX characters; false when a word is longer.
bool splitcaller(const char *msg, std::string words[3]) {
  const char *p = *msg ? msg + 1 : msg;
  for (int w = 0; w < 3; w++) {
    while (*p == ' ') p++;
    const char *start = p;
    while (*p && *p != ' ') p++;
    words[w].assign(start, static_cast<size_t>(p - start));
    if (words[w].size() > static_cast<size_t>(REMOTENAME_MAX)) return false;
  }
  return true;
}

// The first letter of the systems-file field that the remote offers and
// this line can carry (t and e need a reliable line); the field's end when
// there is none.
const char *choosefrom(const char *field, const char *offer) {
  for (; *field; field++) {
    if (!protocolknown(*field)) {
      logmsg(1, "Startup: protocol %c of the systems file is not one this program has; skipped", *field);
      continue;
    }
    if (std::strchr(offer, *field) == nullptr) continue;
    if (protocolfits(*field, linereliable())) break;
    logmsg(1, "Startup: protocol %c offered, but this line is not reliable; not used", *field);
  }
  return field;
}

// Bytes before Shere that the answering side did not mean to send: on a
// line with no login script (ssh, TLS) they start the line, and are most
// often a shell start-up file of the answering account that prints.
constexpr size_t SHOWNMAX = 300;
void reportstrange(const std::string &skipped) {
  std::string rest = strangebytes(skipped);
  if (rest.empty()) return;
  bool scripted = currentcall.kflds > 6;
  std::string shown = showbytes(skipped.substr(0, SHOWNMAX)) + (skipped.size() > SHOWNMAX ? "..." : "");
  logmsg(scripted ? 4 : 1,
         "Startup: %zu bytes before the first message are not the handshake's: \"%s\"%s",
         skipped.size(), shown.c_str(),
         scripted ? ""
                  : " (does a shell start-up file of the answering account, such as .bashrc, print?)");
}

// "S", our name and the words that announce our conventions.  A reader
// keeps MSGMAX - 1 characters: words that would be cut (and so misread)
// are left out, the -U limit first.
std::string callermessage() {
  std::string name = std::string("S") + ourname();
  for (uint64_t limit : {spoollimits().maxfilesize, uint64_t{0}}) {
    std::string s = name + callerwords(limit);
    if (s.size() <= static_cast<size_t>(MSGMAX - 1)) return s;
  }
  return name;
}

// The conventions agreed, for the log.
void notefeatures() {
  const CallFeatures &f = currentcall.features;
  if (f.peersentmask)
    logmsg(2, "features: %s announced 0%o, in force 0%o", currentcall.remotename, f.peermask, f.mask);
  if (f.peerlimit != 0)
    logmsg(2, "features: %s takes files of at most %llu bytes", currentcall.remotename,
           static_cast<unsigned long long>(f.peerlimit));
}

void setremotename(const std::string &name) {
  std::snprintf(currentcall.remotename, sizeof currentcall.remotename, "%s", name.c_str());
  logneighbour(currentcall.remotename);
}

// The caller's "-xN" word: it may raise our debug level up to the ceiling
// the local configuration allows (remotedebug, by default the local level
// itself), never lower it.  Any other third word is ignored.
void takeremotedebug(const std::string &word) {
  if (word.size() < 3 || word.compare(0, 2, "-x") != 0 ||
      word.find_first_not_of("0123456789", 2) != std::string::npos)
    return;
  // Digits beyond five cannot fit a level; read them as a very large one.
  long asked = word.size() > 7 ? 99999L : std::strtol(word.c_str() + 2, nullptr, 10);
  int local = logstate.debuglevel;
  int ceiling = settings.remotedebug > local ? settings.remotedebug : local;
  int level = asked < local ? local : (asked > ceiling ? ceiling : static_cast<int>(asked));
  if (level != asked) logmsg(1, "startup: remote asked for debug level %ld, kept at %d", asked, level);
  if (level > local && logstate.ownlevel < 0) logstate.ownlevel = logstate.debuglevel;
  logstate.debuglevel = static_cast<int16_t>(level);
}
}  // namespace

char Startup() {
  char msg[MSGMAX];
  const int tmo = handshaketiming.msgtimeout;
  if (currentcall.protocol[0] == '*') return clockentry();

  std::string skipped;
  watchrefusal = true;
  loginrefused = false;
  int got = readmsg(msg, READ_FRAMED, tmo, 0, &skipped);
  watchrefusal = false;
  reportstrange(skipped);
  if (got < 0 && loginrefused) return 'J';
  if (got < 0) {
    logmsg(1, "Startup: Timeout for first message");
    callfailure("start-up: no first message (Shere) from the far end");
    return 'J';
  }
  logmsg(2, "1st msg = %s", msg);
  if (std::strncmp(msg, "Shere", 5) != 0) {
    logmsg(1, "Startup: First message not Shere");
    callfailure("start-up: the far end's first message was not Shere");
    return 'J';
  }
  if (msg[5] == '=' && std::strncmp(msg + 6, currentcall.remotename, 8) != 0) {
    logmsg(1, "Startup: Wrong host %s, expected %s", msg + 6, currentcall.remotename);
    setstatus(HOST_WRONGNAME);
    callfailure("start-up: the far end calls itself %.20s", msg + 6);
    return 'J';
  }
  currentcall.features = CallFeatures();
  writemsg(callermessage().c_str(), true);

  if (readmsg(msg, READ_FRAMED, tmo) < 0) {
    logmsg(1, "Startup: Timeout for second message");
    callfailure("start-up: no answer to our name");
    return 'J';
  }
  logmsg(2, "2nd msg = %s", msg);
  if (!readacceptance(msg, &currentcall.features)) {
    logmsg(1, "Unexpected second message: %s", msg[0] ? msg + 1 : msg);
    if (std::strcmp(msg, "RLCK") == 0)
      logmsg(1, "Startup: %s is busy: already talking to us (or to no anonymous callers now)",
             currentcall.remotename);
    callfailure("start-up refused by the far end: %.40s", msg[0] ? msg + 1 : msg);
    return 'J';
  }
  notefeatures();
  if (readmsg(msg, READ_FRAMED, tmo) < 0) {
    callfailure("start-up: no protocol list from the far end");
    return 'J';
  }
  logmsg(2, "3rd msg = %s", msg);
  if (msg[0] != 'P') {
    logmsg(1, "Unexpected third message: %s", msg[0] ? msg + 1 : msg);
    callfailure("start-up: unexpected message from the far end");
    return 'J';
  }
  const char *choice = choosefrom(currentcall.protocol, msg + 1);
  if (*choice == '\0') {
    logmsg(1, "Startup: No common protocol");
    callfailure("start-up: no protocol in common with the far end (it offers %.20s)", msg + 1);
    writemsg("UN", true);
    return 'J';
  }
  // Exactly one letter: some peers take the whole rest of the message.
  std::string u = std::string("U") + *choice;
  writemsg(u.c_str(), true);
  setproto(*choice);
  logmsg(0, "%s connected to host %s at %ld bps using %c protocol", settext(settings.nodename),
         currentcall.remotename, static_cast<long>(getspeed()), *choice);
  setstatus(HOST_TALKING);
  markcalled();
  return 'H';
}

char startup() {
  char msg[MSGMAX];
  const int tmo = handshaketiming.msgtimeout;
  std::string here = std::string("Shere=") + ourname();
  writemsg(here.c_str(), true);

  if (readmsg(msg, READ_FRAMED, tmo) < 0) return 'J';
  std::string words[3];
  if (!splitcaller(msg, words)) {
    // A name longer than we can hold is nobody we know.
    writemsg("RYou are unknown to me", true);
    logmsg(0, "startup: Unknown host \"%.*s...\" (name too long)", REMOTENAME_MAX,
           words[0].c_str());
    return 'J';
  }
  setremotename(words[0]);
  currentcall.features = CallFeatures();
  readcallerwords(msg, &currentcall.features);
  currentcall.gradelimit = callergrade(msg);
  if (currentcall.gradelimit != 0) logmsg(2, "startup: caller wants grade %c or higher", currentcall.gradelimit);
  takeremotedebug(words[2]);
  logmsg(2, "debuglevel set to %d by remote", logstate.debuglevel);
  logmsg(2, "1st msg from remote = %s", msg);

  // Names beginning with '*' are the table's own entries, never a caller's.
  currentcall.hostp = words[0][0] == '*' ? BADHOST : findhost(currentcall.remotename);
  if (currentcall.hostp == BADHOST) {
    if (!settings.anonymouslogin) {
      writemsg("RYou are unknown to me", true);
      logmsg(0, "startup: Unknown host \"%s\"", currentcall.remotename);
      return 'J';
    }
    currentcall.hostp = findhost("*anonymous");
    if (currentcall.hostp == BADHOST) FATALEXIT();
    if (!checktime(settings.anonymouslogin->c_str(), 0)) {
      writemsg("RLCK", true);
      return 'J';
    }
  }
  if (!HostAllowed(currentcall.remotename)) {
    writemsg("RLOGIN", true);
    logmsg(0, "startup: Wrong host \"%s\", expected \"%s\"", currentcall.remotename,
           currentcall.hostp->name.c_str());
    setstatus(HOST_WRONGNAME);
    return 'J';
  }
  setremotename(currentcall.hostp->name);
  if (currentcall.cursecurity != nullptr && currentcall.cursecurity->callback) {
    writemsg("RCB", true);
    setstatus(HOST_CALLBACK);
    return 'J';
  }
  if (!lockneighbour("startup")) {  // already talking to this system
    writemsg("RLCK", true);
    return 'J';
  }
  writemsg(acceptance(currentcall.features).c_str(), true);
  notefeatures();
  // t and e are offered only where the line is reliable, i only to a
  // neighbour whose systems line lists it.
  const std::string offer = protocoloffer(linereliable(), currentcall.hostp->protocols);
  writemsg(("P" + offer).c_str(), true);

  if (readmsg(msg, READ_FRAMED, tmo) < 0) return 'J';
  if (msg[0] != 'U') {
    logmsg(0, "Unexpected second message: %s", msg);
    return 'J';
  }
  if (msg[1] == '\0' || offer.find(msg[1]) == std::string::npos) {
    logmsg(0, "startup: Host does not support our protocols");
    return 'J';
  }
  setproto(msg[1]);
  logmsg(0, "%s called by %s at %ld bps using %c protocol", settext(settings.nodename),
         currentcall.hostp->name.c_str(), static_cast<long>(getspeed()), msg[1]);
  setstatus(HOST_TALKING);
  currentcall.callstats.connected = static_cast<int32_t>(time(nullptr));
  return 'I';
}

namespace {
// On a quick line the line is closed as soon as the far end is done with
// it: its second "OOOOOO" came, or it closed.  Closing before would make
// the far end's last write fail; a modem line instead waits for silence
// in the modem's own hang-up.
void awaitfarend() {
  char msg[MSGMAX];
  long deadline = static_cast<long>(time(nullptr)) + handshaketiming.hanguptimeout;
  while (!linegone()) {
    if (readmsg(msg, READ_FRAMED, handshaketiming.hanguptimeout, deadline) < 0) return;
    if (std::strcmp(msg, "OOOOOO") == 0) return;
  }
}
}  // namespace

char sendhangup() {
  char msg[MSGMAX];
  // "done" only for a conversation that ended with HY; a cut one stays
  // "talking" here and its reason is in the record of calls.
  if (currentcall.hostp != BADHOST && currentcall.hostp->status == HOST_TALKING && currentcall.hungup)
    currentcall.hostp->status = HOST_DONE;
  // A peer may hang up as soon as the conversation is over: nobody to tell.
  if (linegonenote(4, "sendhangup")) return 'K';
  writemsg("OOOOOO", true);
  readmsg(msg, READ_FRAMED, handshaketiming.hanguptimeout);
  writemsg("OOOOOO", true);
  if (linequick()) awaitfarend();
  return 'K';
}
