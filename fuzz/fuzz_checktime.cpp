// Call-time window texts from the systems file, the command line and the
// configuration: any bytes, any day and time of day.
#include <cstdint>
#include <cstdio>
#include <string>

#include "connect/checktime.h"
#include "support/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "w");
  logstate.stream = sink;
  logstate.debuglevel = 1;
  if (size < 2) return 0;
  int wday = data[0] % 7;
  int hhmm = (data[1] % 25) * 100 + (data[1] / 25) % 60;
  std::string window(reinterpret_cast<const char *>(data + 2), size - 2);
  char opener[32];
  windowopenat(window.c_str(), wday, hhmm, opener, sizeof opener);
  return 0;
}
