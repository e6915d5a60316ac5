// The answering side: callin, callpassive, and shutmodem for both sides.
#include <cstring>
#include <string>

#include "call/dcp.h"

#include "connect/chat.h"
#include "connect/checktime.h"
#include "connect/connectclock.h"
#include "connect/currentcall.h"
#include "connect/modem.h"
#include "connect/modemconfig.h"
#include "connect/modemline.h"
#include "line/serial.h"
#include "support/dates.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {
// Load the modem for incoming calls; any failure is the failure exit,
// since the answering side can do nothing else.
void loadinmodem() {
  if (settext(settings.inmodem)[0] == '\0') {
    logmsg(0, "callin: No modem name supplied for incoming calls!");
    FATALEXIT();
  }
  if (!getmodem(settext(settings.inmodem))) FATALEXIT();
}

// The speed to answer at when none is given: `inspeed`; on a line that is
// not rung and has none, the terminal's own speed for standard input and
// output on a terminal (under getty), else a nominal speed for the log and
// the statistics (a socket has no speed).
uint16_t answerspeed() {
  if (modemconfig.inspeed != 0) return static_cast<uint16_t>(modemconfig.inspeed);
  uint16_t own = modemline() == ModemLine::Stdio ? terminalspeed(0) : 0;
  return own != 0 ? own : NOMINAL_SPEED;
}

// Why no caller was served, for the run's closing lines.
void nolinereason() {
  runstate.failure = std::string("the line ") + modemdevice() + " could not be opened";
}

// -w trusts that whoever is on the line has been checked already (getty and
// login, an SSH forced command): that holds only for standard input and
// output and for a direct line handed to this run.  A port listened on, an
// address or command connected to, or a modem that is dialed or rung
// brings callers nobody has checked, so such a line is refused before it
// is opened.  New kinds of line are refused until they are listed here.
bool handedover() {
  ModemLine kind = modemline();
  return kind == ModemLine::Stdio || kind == ModemLine::Direct;
}

void refusepassive() {
  std::string file = std::string(settext(settings.confdir)) + "/" + settext(settings.inmodem) + ".MDM";
  logmsg(0, "callpassive: -w %s refused: the modem file %s names device=%s, a line on which "
         "nobody has checked the caller; -w takes only device=stdio or a direct line "
         "(options=direct)", settext(runstate.passiveuser), file.c_str(), settext(modemconfig.device));
  runstate.failure = std::string("-w may not be used on the line ") + settext(modemconfig.device);
  runstate.passiverefused = true;
}

// A caller is on the line: a fresh record of the connection.
void newconnection() {
  currentcall.callstats = CallStats();
  currentcall.callstats.answered = static_cast<int32_t>(connectnow());
  currentcall.callstats.calls++;
}
}  // namespace

int32_t ringwait(const char *window) {
  int32_t wait = 0;
  int32_t step = 4096;
  bool passed = false;
  while (step > 0 && wait < RINGWAIT_MAX - step) {
    logmsg(4, "Current time is %s, offset is %d, offset is %d", rfcdate(), wait, step);
    if (checktime(window, wait + step))
      wait += step;
    else
      passed = true;
    if (passed) step /= 2;
  }
  return wait;
}

char callin(const char *window) {
  int32_t wait = RINGWAIT_MAX;
  if (window != nullptr) {
    if (!checktime(window, 0)) return 'L';
    wait = ringwait(window);
  }
  loadinmodem();
  bool rung = modemrings();
  if (rung && (!modemconfig.ring || modemconfig.inspeed == 0)) {
    logmsg(0, "callin: Missing inspeed and/or ring values in modem configuration file.");
    FATALEXIT();
  }
  uint16_t speed = answerspeed();
  // Without its line the answering side can do nothing: the run ends.
  if (!openmodemline(speed)) {
    nolinereason();
    return 'L';
  }
  if (rung) flushline();
  uint16_t modemtimeout = seconds(modemconfig.modemtimeout);
  if (!runchat(modemconfig.initialize, modemtimeout, modemtimeout)) {
    logmsg(0, "callin: Modem failed to initialize");
    FATALEXIT();
  }
  if (!runchat(modemconfig.ring, modemtimeout, static_cast<uint16_t>(wait))) {
    shutmodem();
    return 'A';
  }
  if (!runchat(modemconfig.answer, modemtimeout, seconds(modemconfig.answertimeout))) {
    logmsg(1, "callin: Modem failed to connect to incoming call");
    shutmodem();
    return 'A';
  }
  logmsg(14, "callin: got CONNECT");
  // A caller that is there when the line opens may already have sent
  // something meant for the login prompt: keep it.
  if (rung) {
    autobaud(speed);
    flushline();
  }
  newconnection();
  return 'E';
}

char callpassive(uint16_t speed) {
  // The modem file is loaded before its inspeed stands in for a missing
  // speed.
  loadinmodem();
  if (!handedover()) {
    refusepassive();
    return 'L';
  }
  if (speed == 0) speed = answerspeed();
  if (!openmodemline(speed)) {
    nolinereason();
    return 'K';  // no login on a line we do not have
  }
  newconnection();
  return 'F';
}

void shutmodem() {
  if (!lineopen()) return;  // a line that could not be had is closed already
  if (!modemstate.hangingup) {
    modemstate.hangingup = true;
    hangup();
    uint16_t modemtimeout = seconds(modemconfig.modemtimeout);
    runchat(modemconfig.hangup, modemtimeout, modemtimeout);
    modemstate.hangingup = false;
  }
  closeline();
}
