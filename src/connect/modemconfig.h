// The loaded modem configuration: one field per keyword of a modem file
// ("<confdir>/<modem>.MDM"), filled by getmodem() through the
// configuration loader with modemkeywords.  Only one configuration is
// loaded at a time; loading another starts again from the defaults.
#pragma once

#include <cstdint>

enum ModemOption { MODEM_FIXEDSPEED = 0, MODEM_DIRECT = 1, MODEM_OPTION_COUNT = 2 };

struct ModemConfig {
  char **answer = nullptr;        // lists: texts ended by nullptr
  int16_t answertimeout = 0;      // seconds
  int16_t chardelay = 0;          // milliseconds after every chat write
  char **connect = nullptr;
  char *device = nullptr;
  char *dialprefix = nullptr;
  char *dialsuffix = nullptr;
  int16_t dialtimeout = 40;
  int16_t gwindowsize = 0;        // 0: no limit
  int16_t gpacketsize = 0;        // stored only
  char **initialize = nullptr;
  char **hangup = nullptr;
  int16_t modemtimeout = 3;
  int16_t options[MODEM_OPTION_COUNT] = {};
  char **ring = nullptr;
  int16_t scripttimeout = 30;
  int16_t inspeed = 0;            // read as unsigned bits per second
};

extern ModemConfig modemconfig;
