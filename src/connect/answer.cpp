// The answering side: callin, callpassive, and shutmodem for both sides.
#include <cstring>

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
  if (!modemconfig.ring || modemconfig.inspeed == 0) {
    logmsg(0, "callin: Missing inspeed and/or ring values in modem configuration file.");
    FATALEXIT();
  }
  openmodemline(static_cast<uint16_t>(modemconfig.inspeed));
  flushline();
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
  autobaud(static_cast<uint16_t>(modemconfig.inspeed));
  flushline();
  newconnection();
  return 'E';
}

char callpassive(uint16_t speed) {
  // The modem file is loaded before its inspeed stands in for a missing
  // speed.
  loadinmodem();
  if (speed == 0) speed = static_cast<uint16_t>(modemconfig.inspeed);
  openmodemline(speed);
  newconnection();
  return 'F';
}

void shutmodem() {
  if (!modemstate.hangingup) {
    modemstate.hangingup = true;
    hangup();
    uint16_t modemtimeout = seconds(modemconfig.modemtimeout);
    runchat(modemconfig.hangup, modemtimeout, modemtimeout);
    modemstate.hangingup = false;
  }
  closeline();
}
