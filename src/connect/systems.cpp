// The systems file: choosing the next system to call.
#include <cstring>
#include <ctime>
#include <string>

#include "call/dcp.h"
#include "connect/chat.h"
#include "connect/currentcall.h"
#include "connect/nbrlock.h"
#include "connect/systems.h"
#include "connect/timefield.h"
#include "security/security.h"
#include "support/config.h"
#include "support/dates.h"
#include "support/hostable.h"
#include "support/hostcalls.h"
#include "support/pollmark.h"
#include "support/logging.h"
#include "support/syslock.h"

namespace {
constexpr int PROTOCOL_MAX = 5;

const char *field(int i) {
  const CurrentCall &c = currentcall;
  return i < c.kflds && c.flds[i] != nullptr ? c.flds[i] : "";
}

// Read the next line that is not a comment or empty into sysline.  False
// at the end of the file.  *overlong is set for a line that did not fit
// (the rest of it has been read and thrown away).
bool readsysline(FILE *fp, bool *overlong) {
  CurrentCall &c = currentcall;
  for (;;) {
    *overlong = false;
    if (fgets(c.sysline, sizeof c.sysline, fp) == nullptr) return false;
    size_t len = std::strlen(c.sysline);
    if (len == SYSLINE_MAX && c.sysline[len - 1] != '\n') {
      int ch = fgetc(fp);
      if (ch != EOF && ch != '\n') {
        *overlong = true;
        while (ch != EOF && ch != '\n') ch = fgetc(fp);
      }
    }
    if (c.sysline[0] != '\0' && c.sysline[0] != '\n' && c.sysline[0] != '#') return true;
  }
}

// Split sysline into the fields of the current call; false (logged) when
// the line exceeds a limit.
bool splitsysline() {
  CurrentCall &c = currentcall;
  std::memset(c.flds, 0, sizeof c.flds);
  c.kflds = 0;
  int n = splitfields(c.sysline, c.flds, MAXFIELDS);
  if (n > MAXFIELDS) {
    logmsg(0, "getsystem: systems file line for \"%s\" has %d fields, more than %d; skipped",
           c.flds[0], n, MAXFIELDS);
    return false;
  }
  c.kflds = n;
  if (std::strlen(field(0)) > REMOTENAME_MAX) {
    logmsg(0, "getsystem: system name \"%s\" is longer than %d characters; line skipped",
           field(0), REMOTENAME_MAX);
    return false;
  }
  if (std::strlen(field(5)) > PROTOCOL_MAX) {
    logmsg(0, "getsystem: protocol field \"%s\" of \"%s\" is longer than %d characters; "
           "line skipped", field(5), field(0), PROTOCOL_MAX);
    return false;
  }
  std::strcpy(c.remotename, field(0));
  std::strcpy(c.protocol, field(5));
  return true;
}

// Field i is a send text of the login script that answers a password
// prompt: no log line shows it.
bool secretfield(int i) {
  return i > 6 && i % 2 == 1 && i < currentcall.kflds && expectspassword(field(i - 1));
}

const char *shownfield(int i) { return secretfield(i) ? SECRET_MASK : field(i); }

// The line for the log: its fields, quoted where empty or holding blanks,
// with the script's passwords masked.
std::string shownline() {
  std::string s;
  for (int i = 0; i < currentcall.kflds; i++) {
    const char *f = shownfield(i);
    if (i > 0) s += ' ';
    bool quote = *f == '\0' || std::strpbrk(f, " \t") != nullptr;
    if (quote) s += '"';
    s += f;
    if (quote) s += '"';
  }
  return s;
}

void listscript() {
  if (logstate.debuglevel < 4) return;
  for (int i = 6; i < currentcall.kflds; i += 2)
    logmsg(6, "expect [%02d]:\t%s\nsend   [%02d]:\t%s", i, field(i), i + 1, shownfield(i + 1));
}

// A poll asked for by the operator (uupoll) or by the line's call time.
bool pollasked() {
  if (parsetimefield(field(1)).poll) return true;
  HostEntry *h = findhost(currentcall.remotename);
  return h != BADHOST && pollqueued(h->name);
}

// Work queued for the system, or a poll asked for.
bool workorpoll() {
  if (scandir(currentcall.remotename) == 'e') return true;
  scandir(nullptr);
  return pollasked();
}

// The system selector of the command line.
bool wanted() {
  const std::string &sel = runstate.sysselector;
  if (sel == currentcall.remotename) runstate.selectorseen = true;
  if (sel == "all" || sel == currentcall.remotename) return true;
  return sel == "any" && workorpoll();
}

// After failed calls the scheduled runs (-s any, -s all) leave a neighbour
// alone until its retry time; -s NAME and -f call it regardless.  A
// neighbour held back makes the run's exit status say that a call failed,
// so a link that is down never looks like a quiet night.
bool heldback(const HostEntry *h) {
  const std::string &sel = runstate.sysselector;
  if (runstate.forceretry || (sel != "any" && sel != "all")) return false;
  CallRecord r = callrecord(h->name);
  time_t now = time(nullptr);
  if (r.failures == 0 || r.retry <= now) return false;
  char until[16];
  logmsg(1, "getsystem: %s held back after %d failed calls in a row until %s (last: %s); "
         "uucico -s %s or -f calls it now", h->name.c_str(), r.failures,
         shortdate(static_cast<int32_t>(r.retry), until), r.reason.c_str(), h->name.c_str());
  runstate.callfailed = true;
  return true;
}

// The neighbour's lock for the call about to be made.  With "any", the
// work is looked at again under the lock: a conversation that ended just
// before may have taken it.
bool lockforcall() {
  if (!lockneighbour("getsystem")) return false;
  if (runstate.sysselector != "any") return true;
  bool work = workorpoll();
  scandir(nullptr);
  if (!work) {
    logmsg(2, "getsystem: no work left for %s", currentcall.remotename);
    unlocksystem();
  }
  return work;
}
}  // namespace

char getsystem() {
  CurrentCall &c = currentcall;
  unlocksystem();  // the previous conversation is over
  logneighbour("");
  bool overlong = false;
  if (!readsysline(runstate.fsys, &overlong)) return 'L';
  if (overlong) {
    logmsg(0, "getsystem: systems file line longer than %d characters skipped: \"%.40s...\"",
           SYSLINE_MAX, c.sysline);
    return 'A';
  }
  if (!splitsysline()) return 'A';
  if (logstate.debuglevel >= 8) logmsg(8, "sysline=\"%s\"", shownline().c_str());
  listscript();
  logmsg(2, "remote=%s, call-time=%s, device=%s, telephone=%s, protocol=%s", c.remotename,
         field(1), field(2), field(4), c.protocol);
  if (calledhost(c.remotename)) return 'A';
  if (!wanted()) return 'A';
  scandir(nullptr);
  c.hostp = findhost(c.remotename);
  c.cursecurity = GetSecurity(c.hostp);
  if (c.cursecurity == nullptr) {
    logmsg(0, "getsystem: system \"%s\" not defined in PERMISSIONS file", c.hostp->name.c_str());
    return 'A';
  }
  if (heldback(c.hostp)) return 'A';
  TimeField tf = parsetimefield(field(1));
  if (!tf.unknown.empty())
    logmsg(0, "getsystem: option \"%s\" in the call time of %s is not known (retry=MINUTES, "
           "retry=FIRST-LONGEST, poll); ignored", tf.unknown.c_str(), c.remotename);
  c.callstats = CallStats();
  resetcalloutcome();
  if (!lockforcall()) return 'A';
  logneighbour(c.remotename);
  return 'B';
}

namespace {
HostEntry *knownhost(const char *name) {
  HostEntry *h = findhost(name);
  if (h == BADHOST) {
    logmsg(0, "calledhost: Cannot find host \"%s\"", name);
    FATALEXIT();
  }
  return h;
}
}  // namespace

int calledhost(const char *name) {
  logmsg(8, "calledhost: Checking for host '%s'", name);
  return knownhost(name)->called;
}

void didcall(const char *name) {
  logmsg(8, "didcall: host '%s'", name);
  knownhost(name)->called = 1;
}
