#include "connect/modemline.h"

#include "connect/modemconfig.h"
#include "line/serial.h"
#include "support/settings.h"

bool openmodemline(uint16_t speed) {
  if (openline(settext(modemconfig.device), speed, modemflag(MODEM_DIRECT)) != 0) {
    closeline();  // nothing to hang up: the line was never had
    return false;
  }
  if (modemflag(MODEM_RELIABLE)) setreliable(true);
  return true;
}

void flushline() {
  char c;
  while (sread(&c, 1, 0) >= 1) {
  }
}
