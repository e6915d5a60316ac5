#include "call/dcp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "call/states.h"
#include "connect/currentcall.h"
#include "exec/startxqt.h"
#include "support/files.h"
#include "support/getopt.h"
#include "support/logging.h"
#include "transfer/jobnotice.h"
#include "support/hostable.h"
#include "support/strnum.h"
#include "support/syslock.h"
#include "transfer/spoolsweep.h"

RunState runstate;

void resetrunstate() { runstate = RunState(); }

namespace {
const char OPTIONS[] = "r:s:u:w:x:z:nfq?";

void usage() {
  consolemsg("\nUsage:\tuucico [-s sys] [-r 1|0] [-x debug] [-u time] [-n] [-f] [-q] [-w user] [-z bps]");
}

// A debug level from 0 to 20; anything else is refused with a message.
bool debuglevelok(const char *arg) {
  int level = atonum16(arg);
  if (level >= 0 && level <= 20) return true;
  consolemsg("uucico: debug level %s is outside 0 to 20", arg);
  return false;
}

// Apply the command-line options in the order given; false on -? or an
// option error (the scanner has printed its own complaint).
bool scanoptions(int argc, char **argv) {
  velk::resetgetopt();
  int c;
  while ((c = velk::getopt(argc, argv, OPTIONS)) != -1) {
    const char *arg = velk::getoptstate.optarg;
    switch (c) {
      case 'r': runstate.role = atonum16(arg); break;
      case 's': runstate.sysselector = arg; break;
      case 'u': runstate.loginwindow = std::string(arg); break;
      case 'w':
        runstate.passiveuser = std::string(arg);
        runstate.role = 0;
        break;
      case 'x':
        if (!debuglevelok(arg)) return false;
        logstate.debuglevel = atonum16(arg);
        break;
      case 'z': runstate.passivespeed = static_cast<uint16_t>(atonum(arg)); break;
      case 'n': runstate.forcecall = true; break;
      case 'f': runstate.forceretry = true; break;
      case 'q': runstate.noexecutor = true; break;
      default: return false;  // '?' for -? and for every error
    }
  }
  return true;
}

[[noreturn]] void cantopen(const char *name) {
  int e = errno;
  consolemsg("Can't open: \"%s\"", name);
  consolemsg("%s: %s", name, std::strerror(e));
  FATALEXIT();
}

// The logs are private to the spool owner and are not inherited by the
// programs a login runs.
FILE *openlog(const char *name) {
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) close(fd);
    cantopen(name);
  }
  return f;
}
// A precise line beside the closing line, which says the same for every
// run without a conversation.
void closingdetail() {
  if (runstate.role != 1) {
    if (!runstate.failure.empty())
      logmsg(0, "dcpmain: no caller was served: %s", runstate.failure.c_str());
    return;
  }
  const std::string &sel = runstate.sysselector;
  if (sel == "any" || sel == "all" || runstate.selectorseen) return;
  const HostEntry *h = findhost(sel.c_str());  // letter case aside
  if (h != BADHOST && h->name != sel)
    logmsg(0, "dcpmain: system \"%s\" is unknown: the systems file names \"%s\" (names are "
           "matched exactly)", sel.c_str(), h->name.c_str());
  else
    logmsg(0, "dcpmain: system \"%s\" is unknown: the systems file %s has no line for it",
           sel.c_str(), joinpath(settext(settings.confdir), "systems").c_str());
}
}  // namespace

int usageerror(int argc, char **argv) {
  velk::resetgetopt();
  int c;
  while ((c = velk::getopt(argc, argv, OPTIONS)) != -1) {
    if (c == '?') {
      usage();
      return 4;
    }
    if (c == 'x' && !debuglevelok(velk::getoptstate.optarg)) {
      usage();
      return 4;
    }
  }
  if (velk::getoptstate.optind < argc) {
    consolemsg("Extra parameter(s) at end.");
    return 4;
  }
  return 0;
}

int dcpmain(int argc, char **argv) {
  resetrunstate();
  callstates.clearwork();
  if (!scanoptions(argc, argv)) {
    usage();
    return 4;
  }
  if (velk::getoptstate.optind < argc) {
    consolemsg("Extra parameter(s) at end.");
    return 4;
  }
  if (runstate.sysselector.empty()) runstate.sysselector = "any";

  uselogfile(openlog("uucico.log"));
  if (bflag(OPT_SYSLOG)) runstate.fsyslog = openlog("syslog");
  logstate.echo = true;

  // What killed runs left in the spool goes before anything is written.
  sweepspool();
  logmsg(2, "Using system file '%s'", joinpath(settext(settings.confdir), "systems").c_str());
  callstates.HostStatus();
  if (!callstates.LoadSecurity()) {
    logmsg(0, "Unable to initialize security, see previous message");
    FATALEXIT();
  }

  if (runstate.role == 1)
    masterrun();
  else
    slaverun();
  unlocksystem();  // the last conversation's neighbour
  logneighbour("");

  if (!runstate.conversation) {
    if (runstate.callattempted)
      logmsg(0, "Could not connect to remote system.");
    else
      logmsg(0, "No work for requested system or wrong time to call.");
    closingdetail();
  }
  callstates.writestatus();
  // Execution requests that arrived run now, in a process of their own,
  // so that nothing of theirs holds up the end of this run; the executor
  // also hands queued notification mail to the mail system.
  if ((currentcall.receivedexec || noticesqueued()) && !runstate.noexecutor) startexecutor();

  logrepeats();
  std::fclose(logstate.stream);
  logstate.stream = nullptr;
  if (runstate.fsyslog != nullptr) {
    std::fclose(runstate.fsyslog);
    runstate.fsyslog = nullptr;
  }
  if (runstate.passiverefused) return EXIT_PASSIVELINE;
  if (runstate.callfailed) return EXIT_CALLFAILED;
  return runstate.conversation ? 0 : EXIT_NOTHING;
}
