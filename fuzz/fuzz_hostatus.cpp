// The host status file "hostatus": any bytes read into a small host table.
#include <cstdint>
#include <cstring>

#include "hostfuzz.h"
#include "support/hostatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzsetup();
  // The lambda runs once per process, so the systems and hostpath files are written and loaded a
  // single time and every later input only reads status bytes into that same table.
  static bool loaded = [] {
    fuzzwrite("systems", "kestrel\nhawk\nWren\n");
    fuzzwrite("hostpath", "falcon kestrel\n");
    fuzzloadandcheck();
    return true;
  }();
  (void)loaded;
  readhoststatus(data, size, "hostatus");
  // The walk starts with 1 and continues with 0 until BADHOST.
  for (HostEntry *e = walkhosts(1, HOST_GATEWAY); e != BADHOST; e = walkhosts(0, HOST_GATEWAY)) {
    if (e->status < HOST_KNOWN || e->status > HOST_WRONGTIME) abort();
    unsigned char rec[CALLSTATS_SIZE], again[CALLSTATS_SIZE];
    // Packing, unpacking and packing again must give the same bytes, whatever statistics the
    // status data set.
    packcallstats(*e->stats, rec);
    CallStats back;
    unpackcallstats(rec, &back);
    packcallstats(back, again);
    if (std::memcmp(rec, again, sizeof rec) != 0) abort();
  }
  return 0;
}
