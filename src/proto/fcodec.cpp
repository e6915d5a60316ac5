#include "proto/fcodec.h"

namespace {
// One row per range of byte values: the prefix sent before the byte (0 for
// none) and what is added to the byte to give the character that follows.
struct FRange {
  uint8_t first, last;
  char prefix;
  int shift;
};

constexpr FRange fencoding[] = {
    {0x00, 0x1F, 'z', +0x40},  //
    {0x20, 0x79, 0, 0},        //
    {0x7A, 0x7F, '{', -0x40},  //
    {0x80, 0x9F, '|', -0x40},  //
    {0xA0, 0xF9, '}', -0x80},  //
    {0xFA, 0xFF, '~', -0xC0},  //
};

// What each prefix adds to the character after it (modulo 100), indexed
// by prefix - 7A.  The encoding sends 7A and 7E before shifted-up
// characters, the others before shifted-down ones.
constexpr int fdecodeshift[5] = {-0x40, +0x40, +0x40, +0x80, -0x40};

const FRange &rangeof(uint8_t byte) {
  for (const FRange &r : fencoding)
    if (byte >= r.first && byte <= r.last) return r;
  return fencoding[0];  // not reached: the rows cover 00-FF
}
}  // namespace

int fencode(uint8_t byte, char *out) {
  const FRange &r = rangeof(byte);
  if (r.prefix == 0) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  out[0] = r.prefix;
  out[1] = static_cast<char>(byte + r.shift);
  return 2;
}

size_t fencodeblock(const uint8_t *data, size_t len, char *out) {
  size_t n = 0;
  for (size_t i = 0; i < len; i++) {
    uint8_t b = data[i];
    if (b >= 0x20 && b < FPREFIX_FIRST) {
      out[n++] = static_cast<char>(b);
    } else {
      n += static_cast<size_t>(fencode(b, out + n));
    }
  }
  return n;
}

uint8_t fdecode(uint8_t p, uint8_t c) {
  int shift = (p >= FPREFIX_FIRST && p < FDEL) ? fdecodeshift[p - FPREFIX_FIRST] : 0;
  return static_cast<uint8_t>(c + shift);
}
