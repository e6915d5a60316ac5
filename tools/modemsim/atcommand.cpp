/*
 * Interprets one AT command line after its "AT" prefix, one command letter at a time, changing the
 * given registers in place and returning the modem action to take. number reads the digit argument
 * that follows a letter, sregister handles the S forms, and dialdigits filters a dial string. Z,
 * H, A, O and D return at once, so anything after them on the line is ignored.
 */
#include "atcommand.h"

#include <cctype>

namespace {
// The decimal number at line[pos], advancing pos; `none` when no digit.
int number(const std::string &line, size_t &pos, int none) {
  if (pos >= line.size() || !isdigit(static_cast<unsigned char>(line[pos]))) return none;
  long v = 0;
  while (pos < line.size() && isdigit(static_cast<unsigned char>(line[pos]))) {
    // Digits past the cap are still consumed but not added, so v stops growing, e.g. "1234567"
    // yields 123456, and never overflows an int.
    if (v < 100000) v = v * 10 + (line[pos] - '0');
    pos++;
  }
  return static_cast<int>(v);
}

// The digits of a dial string ("T5551234", "P 555-12,34"); W , - blanks
// and the like are pauses and separators.
std::string dialdigits(const std::string &rest) {
  std::string n;
  for (char c : rest)
    if (isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#') n += c;
  return n;
}

// One S register command at pos (after the S).  False on a bad form.
bool sregister(const std::string &line, size_t &pos, ModemRegisters &regs, AtResult &r) {
  int n = number(line, pos, 0);
  // A missing register number reads as 0, so "S=5" sets S0; only 0 to 99 index the array.
  if (n < 0 || n >= 100) return false;
  if (pos < line.size() && line[pos] == '=') {
    pos++;
    int v = number(line, pos, 0);
    // Values above 255 are clamped, e.g. S7=300 stores 255.
    regs.s[n] = v > 255 ? 255 : v;
    return true;
  }
  if (pos < line.size() && line[pos] == '?') {
    pos++;
    char buf[8];
    // Zero-padded to three digits, e.g. 50 gives "050"; at most 255 fits the buffer.
    snprintf(buf, sizeof buf, "%03d", regs.s[n]);
    r.action = AtAction::Show;
    r.text = buf;
    return true;
  }
  return false;
}
}  // namespace

AtResult runatline(const std::string &line, ModemRegisters &regs) {
  AtResult r;
  size_t pos = 0;
  while (pos < line.size()) {
    char c = static_cast<char>(toupper(static_cast<unsigned char>(line[pos++])));
    switch (c) {
      case ' ': break;
      case 'E': regs.echo = number(line, pos, 0) != 0; break;
      case 'V': regs.verbose = number(line, pos, 0) != 0; break;
      case 'Q': regs.quiet = number(line, pos, 0) != 0; break;
      case 'L': case 'M': case 'X': case 'B': case 'C': case 'N': case 'Y': case 'P': case 'T':
        // Accepted with their argument skipped; they change nothing.
        number(line, pos, 0);
        break;
      case '&': {
        // A trailing "&" with no letter after it is an error.
        if (pos >= line.size()) return AtResult{AtAction::Error, "", ""};
        char k = static_cast<char>(toupper(static_cast<unsigned char>(line[pos++])));
        number(line, pos, 0);
        if (k == 'F') {
          regs = ModemRegisters();
          r.action = AtAction::Reset;
        }
        break;
      }
      case 'Z':
        number(line, pos, 0);
        regs = ModemRegisters();
        r.action = AtAction::Reset;
        return r;
      case 'S':
        if (!sregister(line, pos, regs, r)) return AtResult{AtAction::Error, "", ""};
        break;
      case 'H': number(line, pos, 0); r.action = AtAction::Hangup; return r;
      case 'A': r.action = AtAction::Answer; return r;
      case 'O': number(line, pos, 0); r.action = AtAction::Online; return r;
      case 'I':
        number(line, pos, 0);
        r.action = AtAction::Show;
        r.text = "modemsim";
        // ATI does not end the line, so later commands still run and may replace the action.
        break;
      case 'D':
        r.action = AtAction::Dial;
        // Everything after D is the dial string, so a dial always ends the line.
        r.number = dialdigits(line.substr(pos));
        return r;
      default: return AtResult{AtAction::Error, "", ""};
    }
  }
  return r;
}
