// The wiring of the call driver's operations.  Each stand-in below stays
// until the subsystem that owns the operation is part of the build.
#include "call/states.h"

#include "call/login.h"
#include "connect/handshake.h"
#include "connect/checktime.h"
#include "connect/modem.h"
#include "connect/systems.h"
#include "line/serial.h"
#include "security/security.h"
#include "support/hostatus.h"
#include "support/logging.h"
#include "support/timing.h"
#include "transfer/dcpstats.h"
#include "transfer/dcpxfer.h"

namespace {
// Logged at level 0, so a missing operation shows in every log whatever the debug level.
void missing(const char *name) { logmsg(0, "%s: not available in this build", name); }

char nogetsystem() { missing("getsystem"); return 'L'; }
char nocallup() { missing("callup"); return 'K'; }
char noStartup() { missing("Startup"); return 'J'; }
char noprocess(int16_t) { missing("process"); return 'J'; }
char nosendhangup() { missing("sendhangup"); return 'K'; }
void noshutmodem() {
  missing("shutmodem");
  if (lineopen()) closeline();
}
char nocallpassive(uint16_t) { missing("callpassive"); return 'K'; }
char nocallin(const char *) { missing("callin"); return 'L'; }
char nologin() { missing("login"); return 'K'; }
char nologinbypass(const char *) { missing("loginbypass"); return 'K'; }
char nostartup() { missing("startup"); return 'J'; }
// Silent: forgetting the work file does nothing when there is none.
void noclearwork() {}
void noHostStatus() { missing("HostStatus"); }
void nowritestatus() { missing("writestatus"); }
// 0 is the failure answer of LoadSecurity.
int noLoadSecurity() { missing("LoadSecurity"); return 0; }
int nochecktime(const char *, int32_t) {
  missing("checktime");
  FATALEXIT();  // no honest answer: the window would never open
}
}  // namespace

CallStates standinstates() {
  CallStates s;
  s.getsystem = nogetsystem;
  s.callup = nocallup;
  s.Startup = noStartup;
  s.process = noprocess;
  s.sendhangup = nosendhangup;
  s.shutmodem = noshutmodem;
  s.callpassive = nocallpassive;
  s.callin = nocallin;
  s.login = nologin;
  s.loginbypass = nologinbypass;
  s.startup = nostartup;
  s.clearwork = noclearwork;
  s.HostStatus = noHostStatus;
  s.writestatus = nowritestatus;
  s.LoadSecurity = noLoadSecurity;
  s.checktime = nochecktime;
  s.sleepsecs = sleepsecs;
  return s;
}

CallStates wiredstates() {
  CallStates s = standinstates();
  s.HostStatus = HostStatus;
  s.writestatus = writestatus;
  s.LoadSecurity = LoadSecurity;
  s.checktime = checktime;
  s.getsystem = getsystem;
  s.callup = callup;
  s.shutmodem = shutmodem;
  s.callin = callin;
  s.callpassive = callpassive;
  s.clearwork = clearwork;
  s.Startup = Startup;
  s.startup = startup;
  s.sendhangup = sendhangup;
  s.login = login;
  s.process = process;
  s.loginbypass = loginbypass;
  return s;
}

CallStates callstates = wiredstates();

// Restores the table after tests have replaced entries of callstates.
void resetcallstates() { callstates = wiredstates(); }
