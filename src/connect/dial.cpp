// The dialing side: callup, dial and the speed detection after a connect.
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "call/dcp.h"
#include "connect/chat.h"
#include "connect/checktime.h"
#include "connect/connectclock.h"
#include "connect/currentcall.h"
#include "connect/modem.h"
#include "connect/modemconfig.h"
#include "connect/modemline.h"
#include "connect/nbstime.h"
#include "connect/timefield.h"
#include "line/serial.h"
#include "support/dates.h"
#include "support/hostable.h"
#include "support/hostcalls.h"
#include "support/logging.h"

namespace {
constexpr int FLD_NAME = 0, FLD_TIME = 1, FLD_MODEM = 2, FLD_SPEED = 3, FLD_PHONE = 4,
              FLD_PROTO = 5, FLD_SCRIPT = 6;

// Field i of the current systems-file line, "" when the line is shorter.
const char *field(int i) {
  const CurrentCall &c = currentcall;
  return i < c.kflds && i < MAXFIELDS && c.flds[i] != nullptr ? c.flds[i] : "";
}

void setstatus(HostState s) {
  if (currentcall.hostp != nullptr) currentcall.hostp->status = s;
}

// The call-time rule: 1 call now, 0 not now (schedule or window).
bool calltime() {
  if (runstate.forcecall) return true;
  if (checktime(parsetimefield(field(FLD_TIME)).window.c_str(), 0)) return true;
  // A clock-setting entry is called whatever its window when the clock
  // looks wrong.
  HostEntry *h = currentcall.hostp;
  time_t last = h != nullptr && h->stats ? h->stats->connected : 0;
  return field(FLD_PROTO)[0] == '*' && clocklookswrong(last);
}

// The speed field: a number of bits per second from 300 to 65535, else 0.
uint16_t speedfield(const char *text) {
  char *end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || v < 300 || v > 65535 || text[0] == '-') return 0;
  return static_cast<uint16_t>(v);
}

// The expect/send pairs of the systems-file line.
bool runscript() {
  int count = currentcall.kflds < MAXFIELDS ? currentcall.kflds : MAXFIELDS;
  for (int i = FLD_SCRIPT; i < count; i += 2) {
    logmsg(2, "expecting %d of %d \"%s\"", i, currentcall.kflds, field(i));
    std::vector<char> expect(field(i), field(i) + std::strlen(field(i)) + 1);
    if (!expectalt(expect.data(), seconds(modemconfig.scripttimeout))) {
      logmsg(0, "SCRIPT FAILED");
      if (chatstate.refused)
        callfailure("login refused by the far end (\"%s\"): check the login name and password "
                    "of the systems file", LOGIN_REFUSED);
      else
        callfailure("login script failed: \"%.40s\" not seen", field(i));
      return false;
    }
    // An expect text without a send text after it sends nothing.
    if (i + 1 >= count) break;
    bool secret = expectspassword(field(i));
    logmsg(2, "callup: sending %d of %d \"%s\"", i + 1, currentcall.kflds, secret ? SECRET_MASK : field(i + 1));
    sendchat(field(i + 1), secret);
  }
  return true;
}

// The expect/send pairs, watching for the far end's refusal of the login.
bool loginscript() {
  chatstate.watchrefusal = true;
  chatstate.refused = false;
  bool ok = runscript();
  chatstate.watchrefusal = false;
  return ok;
}
}  // namespace

namespace {
// The end of dialing: the connect list, the statistics and the speed.
int connected(uint16_t speed) {
  uint16_t modemtimeout = seconds(modemconfig.modemtimeout);
  if (!runchat(modemconfig.connect, modemtimeout, seconds(modemconfig.dialtimeout))) {
    callfailure("could not connect: no connection was reported");
    return 0;
  }
  logmsg(3, "dial: Modem reports connected");
  currentcall.callstats.connected = static_cast<int32_t>(connectnow());
  currentcall.callstats.calls++;
  // A serial line may carry a modem's report of its speed; a TCP
  // connection has none.
  if (modemrings()) autobaud(speed);
  return 1;
}
}  // namespace

char callup() {
  if (!runstate.forcecall && parsetimefield(field(FLD_TIME)).window == "Never") return 'A';
  if (!calltime()) {
    setstatus(HOST_WRONGTIME);
    return 'A';
  }
  logmsg(1, "callup: calling \"%s\" via %s at %s on %s", field(FLD_NAME), field(FLD_MODEM),
         field(FLD_SPEED), rfcdate());
  setstatus(HOST_DIALING);
  currentcall.dialed = true;
  if (currentcall.hostp != nullptr) noteattempt(currentcall.hostp->name, static_cast<int64_t>(time(nullptr)));
  uint16_t speed = speedfield(field(FLD_SPEED));
  if (speed == 0) {
    logmsg(0, "callup: Modem speed \"%s\" is invalid.", field(FLD_SPEED));
    callfailure("the speed \"%.20s\" of the systems file is invalid", field(FLD_SPEED));
    return 'A';
  }
  if (!getmodem(field(FLD_MODEM))) {
    callfailure("the modem file \"%.40s\" could not be loaded", field(FLD_MODEM));
    return 'A';
  }
  // A line that could not be had is closed already: nothing to hang up.
  if (!dial(field(FLD_PHONE), speed)) return lineopen() ? 'K' : 'A';
  setstatus(HOST_SCRIPT);
  return loginscript() ? 'G' : 'K';
}

int dial(const char *number, uint16_t speed) {
  if (!openmodemline(speed, number)) {
    callfailure("could not connect: the line %s could not be opened", settext(modemconfig.device));
    return 0;
  }
  // Stale modem output is thrown away; a connection's first bytes are the
  // far end's login prompt, which may arrive before this point.
  if (modemrings()) flushline();
  uint16_t modemtimeout = seconds(modemconfig.modemtimeout);
  if (!runchat(modemconfig.initialize, modemtimeout, modemtimeout)) {
    logmsg(0, "dial: Modem failed to initialize");
    callfailure("could not connect: the modem did not initialise");
    return 0;
  }
  // A line that is not dialed may leave dialprefix out: then nothing is
  // sent, whatever the systems file's telephone field holds.
  if (!modemconfig.dialprefix) return connected(speed);
  std::string text = settext(modemconfig.dialprefix);
  text += number;
  text += settext(modemconfig.dialsuffix);
  if (text.size() > DIALTEXT_MAX) {
    logmsg(0, "dial: dial text \"%s\" is longer than %d characters, not dialed", text.c_str(),
           DIALTEXT_MAX);
    return 0;
  }
  sendchat(text.c_str());
  return connected(speed);
}
