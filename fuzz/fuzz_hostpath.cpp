// The routing file "hostpath": any bytes, beside a small systems file.
#include <cstdint>

#include "hostfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzsetup();
  fuzzwrite("systems", "kestrel Any ACU 2400 5551234\nhawk Any\n");
  fuzzwrite("hostpath", data, size);
  fuzzloadandcheck();
  return 0;
}
