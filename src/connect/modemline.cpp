#include "connect/modemline.h"

#include "connect/modemconfig.h"
#include "line/serial.h"
#include "support/settings.h"

void openmodemline(uint16_t speed) {
  openline(settext(modemconfig.device), speed, modemflag(MODEM_DIRECT));
  if (modemflag(MODEM_RELIABLE)) setreliable(true);
}

void flushline() {
  char c;
  while (sread(&c, 1, 0) >= 1) {
  }
}
