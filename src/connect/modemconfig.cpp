/*
 * Binds each modem-file keyword to a field of the global modemconfig through a row table, then
 * interprets the loaded device text. The configuration loader fills the fields through
 * modemkeywords and modemoptions, and resetmodemconfig restores them between loads. modemdevice
 * trims the device value and modemline sorts it by prefix; that kind decides whether dialing or
 * ringing keywords apply.
 */
#include "connect/modemconfig.h"

#include <string>

ModemConfig modemconfig;

namespace {
ModemConfig &mc = modemconfig;

// The last number of each integer row equals that field's initializer in ModemConfig, for example
// dialtimeout 40.
const ConfigRow modemrows[] = {
    {"answer", &mc.answer, CF_LIST | CF_EMPTYOK | B_UUCICO},
    {"answertimeout", &mc.answertimeout, CF_INTEGER, 0},
    {"chardelay", &mc.chardelay, CF_INTEGER, 0},
    {"connect", &mc.connect, CF_LIST | CF_EMPTYOK | B_UUCICO},
    // The whole value: an exec: command has words; modemdevice() reads it.
    {"device", &mc.device, CF_REQUIRED | B_UUCICO},
    {"dialprefix", &mc.dialprefix, B_UUCICO},  // required where dialed (getmodem)
    {"dialsuffix", &mc.dialsuffix, B_UUCICO},
    {"dialtimeout", &mc.dialtimeout, CF_INTEGER, 40},
    {"gwindowsize", &mc.gwindowsize, CF_INTEGER, 0},
    {"gpacketsize", &mc.gpacketsize, CF_INTEGER, 0},
    {"initialize", &mc.initialize, CF_LIST | CF_EMPTYOK | B_UUCICO},
    {"hangup", &mc.hangup, CF_LIST | CF_EMPTYOK | B_UUCICO},
    {"modemtimeout", &mc.modemtimeout, CF_INTEGER, 3},
    {"options", OptionFlags{mc.options, MODEM_OPTION_COUNT}, CF_OPTIONS},
    {"ring", &mc.ring, CF_LIST | CF_EMPTYOK | B_UUCICO},
    {"scripttimeout", &mc.scripttimeout, CF_INTEGER, 30},
    {"inspeed", &mc.inspeed, CF_INTEGER, 0},
};

// Each word sets the entry of mc.options at its ModemOption index through the "options" row.
const OptionRow modemoptionrows[] = {
    {"fixedspeed", MODEM_FIXEDSPEED, false},
    {"direct", MODEM_DIRECT, false},
    {"reliable", MODEM_RELIABLE, false},
    {"noreliable", MODEM_NORELIABLE, false},
};
}  // namespace

// Not const: it records which keywords a file set, which getmodem queries with found() and
// resetkeywords clears.
KeywordTable modemkeywords(modemrows);
const OptionTable modemoptions = {modemoptionrows, sizeof modemoptionrows / sizeof modemoptionrows[0]};

void resetmodemconfig() { resetkeywords(modemkeywords); }

std::string modemdevice() {
  const char *blanks = " \t\r\n";
  std::string value = settext(modemconfig.device);
  size_t start = value.find_first_not_of(blanks);
  // An unset or all-blank device gives "", which modemline reads as Modem, or Direct with
  // options=direct.
  if (start == std::string::npos) return "";
  value.erase(0, start);
  // An exec: command keeps its arguments and loses only trailing blanks: "  exec:ssh host\n" gives
  // "exec:ssh host".
  if (value.compare(0, 5, "exec:") == 0) return value.substr(0, value.find_last_not_of(blanks) + 1);
  // Other devices stop at the first blank: "/dev/ttyS0 x" gives "/dev/ttyS0"; without a blank the
  // whole value is kept.
  return value.substr(0, value.find_first_of(blanks));
}

ModemLine modemline() {
  const std::string device = modemdevice();
  if (device.compare(0, 5, "exec:") == 0) return ModemLine::Exec;
  if (device.compare(0, 11, "tcp-listen:") == 0) return ModemLine::Listen;
  if (device.compare(0, 4, "tcp:") == 0) return ModemLine::Tcp;
  if (device == "stdio") return ModemLine::Stdio;
  // Anything else is a serial port; only options=direct tells a direct line from a dialed modem.
  return modemflag(MODEM_DIRECT) ? ModemLine::Direct : ModemLine::Modem;
}
