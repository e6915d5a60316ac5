// The host table's reading of the systems file: any bytes as "systems".
#include <cstdint>

#include "hostfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzsetup();
  fuzzwrite("systems", data, size);
  fuzzwrite("hostpath", "falcon kestrel\n*.example.com = kestrel\nheron | Heron Smith\n");
  fuzzloadandcheck();
  return 0;
}
