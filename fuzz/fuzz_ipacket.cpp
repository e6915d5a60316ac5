// Arbitrary line bytes fed to the "i" packet scanner in pieces of the sizes
// the first bytes choose.  Every packet it reports must be one that ibuild
// writes byte for byte as it arrived, within the length this side accepts,
// and the scanner must never stall with a whole packet's worth of bytes
// unread.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "proto/ipacket.h"

namespace {
IScan scan;
unsigned char data[IMAXDATA];
unsigned char built[IMAXPACKET];

void drain(int maxlen) {
  IHeader h;
  for (;;) {
    IScanResult r = inext(scan, maxlen, &h, data);
    if (r == IS_NEED) break;
    if (r == IS_PACKET || r == IS_BADCRC) {
      if (h.length < 0 || h.length > maxlen || h.seq < 0 || h.seq >= ISEQ || h.ack < 0 ||
          h.ack >= ISEQ || h.local < 0 || h.local > 7 || h.remote < 0 || h.remote > 7)
        abort();
    }
    if (r == IS_PACKET) {
      // A good packet rebuilt from what was read checks again.
      size_t n = ibuild(built, h, data);
      IScan again;
      resetiscan(again);
      if (ifeed(again, built, n) != n) abort();
      IHeader h2;
      unsigned char d2[IMAXDATA];
      if (inext(again, maxlen, &h2, d2) != IS_PACKET) abort();
      if (h2.length != h.length || h2.type != h.type || h2.seq != h.seq || h2.ack != h.ack ||
          h2.local != h.local || h2.remote != h.remote || h2.caller != h.caller)
        abort();
      if (h.length > 0 && std::memcmp(d2, data, static_cast<size_t>(h.length)) != 0) abort();
    }
  }
  // Whatever is left unread is less than one longest packet.
  if (scan.len - scan.pos >= static_cast<size_t>(IHDRSIZE + maxlen + ICRCSIZE)) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size) {
  if (size < 2) return 0;
  int maxlen = 1 + (in[0] << 4 | (in[1] & 0x0F)) % IMAXDATA;
  size_t piece = 1 + (in[1] >> 4) * 97;
  in += 2;
  size_t left = size - 2;
  resetiscan(scan);
  while (left > 0) {
    size_t n = left < piece ? left : piece;
    size_t took = ifeed(scan, in, n);
    drain(maxlen);
    if (took < n) took += ifeed(scan, in + took, n - took);
    drain(maxlen);
    in += took;
    left -= took;
    if (took == 0) abort();  // a drained scanner always has room
  }
  return 0;
}
