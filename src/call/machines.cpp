// The master and slave state machines: each state letter is a row of a
// table naming the function that runs it; the function returns the next
// letter, and "L" stops the machine.
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <string>

#include "call/dcp.h"
#include "call/outcome.h"
#include "call/states.h"
#include "connect/currentcall.h"
#include "support/hostable.h"
#include "support/hostcalls.h"
#include "support/breaksig.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {
struct StateRow {
  char letter;
  char (*run)();
};

const char *optional(const OptText &v) { return v ? v->c_str() : nullptr; }

char transfer() {
  runstate.conversation = true;
  if (runstate.role != 1 && !currentcall.dialed && currentcall.hostp != nullptr) {
    // The answering side counts a call from here: the caller is known.
    currentcall.dialed = true;
    noteattempt(currentcall.hostp->name, static_cast<int64_t>(time(nullptr)));
  }
  return callstates.process(runstate.role);
}
char hangupexchange() { return callstates.sendhangup(); }

char m_getsystem() { return callstates.getsystem(); }
char m_callup() {
  runstate.callattempted = true;
  char next = callstates.callup();
  if (next == 'A') endcall(true);  // dialing began but no line was had
  return next;
}
char m_startup() { return callstates.Startup(); }
char m_shutmodem() {
  callstates.shutmodem();
  endcall(true);
  return 'A';  // the next line of the systems file
}

const StateRow masterrows[] = {
    {'A', m_getsystem}, {'B', m_callup}, {'G', m_startup},
    {'H', transfer},    {'J', hangupexchange}, {'K', m_shutmodem},
};

char s_choose() { return runstate.passiveuser ? 'C' : 'D'; }
char s_callpassive() { return callstates.callpassive(runstate.passivespeed); }
// The answering side's states note why a caller was not served, for the
// precise line beside the run's closing line (the state has logged the
// details).
char failedwith(char next, char failure, const char *why) {
  if (next == failure && runstate.failure.empty()) runstate.failure = why;
  return next;
}
char s_callin() {
  return failedwith(callstates.callin(optional(runstate.loginwindow)), 'L',
                    "the login window closed before a caller came");
}
char s_login() {
  return failedwith(callstates.login(), 'K',
                    "the caller did not log in as a UUCP system (see the login lines above)");
}
char s_loginbypass() {
  return failedwith(callstates.loginbypass(settext(runstate.passiveuser)), 'K',
                    "the user on the line is not a UUCP system (see the login lines above)");
}
char s_startup() {
  return failedwith(callstates.startup(), 'J',
                    "the caller was refused or the start-up handshake failed (see above)");
}
char s_shutmodem() {
  callstates.shutmodem();
  endcall(false);
  return 'L';  // one caller per run
}

const StateRow slaverows[] = {
    {'A', s_choose},  {'C', s_callpassive}, {'D', s_callin},        {'E', s_login},
    {'F', s_loginbypass}, {'G', s_startup}, {'I', transfer},        {'J', hangupexchange},
    {'K', s_shutmodem},
};

template <size_t N>
const StateRow *findstate(const StateRow (&rows)[N], char letter) {
  for (const StateRow &row : rows)
    if (row.letter == letter) return &row;
  return nullptr;
}

template <size_t N>
void runmachine(const StateRow (&rows)[N], bool master) {
  char state = 'A';
  while (state != 'L') {
    checkbreak();  // a break that came while a state did not wait
    logmsg(4, "%c state = %c", master ? 'M' : 'S', state);
    const StateRow *row = findstate(rows, state);
    if (row == nullptr) {
      if (master)
        logmsg(0, "dcpmain: Unknown master state = %c", state);
      else
        logmsg(0, "dcpmain: Unknown slave state = %c", state);
      FATALEXIT();
    }
    state = row->run();
  }
}
}  // namespace

void masterrun() {
  logmsg(2, "calling \"%s\", debug=%d", runstate.sysselector.c_str(), logstate.debuglevel);
  std::string path = joinpath(settext(settings.confdir), "systems");
  runstate.fsys = safeopen(path.c_str(), "r", "t");
  if (runstate.fsys == nullptr) std::exit(255);
  runmachine(masterrows, true);
  std::fclose(runstate.fsys);
  runstate.fsys = nullptr;
}

void slaverun() {
  if (runstate.loginwindow) {
    const char *window = runstate.loginwindow->c_str();
    if (!callstates.checktime(window, 0)) logmsg(1, "dcpmain: awaiting login window %s", window);
    while (!callstates.checktime(window, 0)) callstates.sleepsecs(60);
    logmsg(2, "Enabling %s for remote login until '%s'", settext(settings.inmodem), window);
  }
  runmachine(slaverows, false);
}
