// The AT command interpreter of the modem emulator: one command line in,
// a list of actions out.  Pure: it changes only the register set it is
// given, so the tests can drive it without a line.
#pragma once

#include <string>
#include <vector>

struct ModemRegisters {
  bool echo = true;      // E1
  bool verbose = true;   // V1: result texts, V0: result digits
  bool quiet = false;    // Q1: no results
  int s[100] = {};       // S registers; S0 auto-answer rings, S7 wait for carrier (s)
  ModemRegisters() { s[7] = 50; s[12] = 50; }
};

enum class AtAction {
  None,     // only register changes; answer OK
  Reset,    // ATZ / AT&F: registers back to the defaults (done), hang up
  Hangup,   // ATH
  Answer,   // ATA
  Dial,     // ATD<number>; `number` holds the digits
  Online,   // ATO
  Show,     // ATSn? or ATI: `text` holds the answer line
  Error,    // a command the emulator does not know
};

struct AtResult {
  AtAction action = AtAction::None;
  std::string number;  // for Dial
  std::string text;    // for Show
};

// Run the commands of one line (already known to begin with "AT", which
// `line` no longer holds).  Register commands take effect at once; the
// first action that needs the modem ends the line.
AtResult runatline(const std::string &line, ModemRegisters &regs);
