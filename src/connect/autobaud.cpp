// Speed detection from the modem's report after its connect text.
#include "connect/modem.h"
#include "connect/modemconfig.h"
#include "line/serial.h"
#include "support/logging.h"
#include "support/timing.h"

namespace {
bool separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

void autobaud(uint16_t speed) {
  if (linequick()) return;  // no modem, no report, no speed to select
  sleepsecs(1);  // let the rest of the report arrive
  if (modemflag(MODEM_FIXEDSPEED)) return;
  char got[10];
  int n = 0;
  while (n < static_cast<int>(sizeof got) && sread(got + n, 1, 0) >= 1) n++;
  if (n < 6) {
    logmsg(3, "autobaud: unable to speed select, using %d", speed);
    return;
  }
  int b = 0;
  while (b < n && separator(got[b])) b++;
  int e = b;
  while (e < n && !separator(got[e]) && got[e] != '\0') e++;
  if (e == b) return;
  char word[sizeof got + 1];
  for (int i = b; i < e; i++) word[i - b] = got[i];
  word[e - b] = '\0';
  unsigned long v = 0;
  for (const char *p = word; *p >= '0' && *p <= '9' && v <= 65535; p++) v = v * 10 + (*p - '0');
  if (v != speed && v > 300) {
    if (v > 65535) {
      logmsg(3, "autobaud: unable to speed select, using %d", speed);
      return;
    }
    logmsg(2, "autobaud: speed select %s", word);
    setspeed(static_cast<uint16_t>(v));
  }
}
