/*
 * Opens the loaded modem's line with its device and flags, and drains bytes already waiting on it.
 */
#include "connect/modemline.h"

#include "connect/modemconfig.h"
#include "line/serial.h"
#include "support/settings.h"

bool openmodemline(uint16_t speed, const char *address) {
  if (openline(modemdevice().c_str(), speed, modemflag(MODEM_DIRECT), address) != 0) {
    closeline();  // nothing to hang up: the line was never had
    return false;
  }
  if (modemflag(MODEM_RELIABLE)) setreliable(true);
  // Runs after the reliable flag, so noreliable wins when both are set.
  if (modemflag(MODEM_NORELIABLE)) setreliable(false);
  return true;
}

void flushline() {
  char c;
  while (sread(&c, 1, 0) >= 1) {
  }
}
