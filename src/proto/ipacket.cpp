// The "i" framing: CRC-32, packet building and the scan of incoming bytes.
#include "proto/ipacket.h"

#include <array>
#include <cstring>

namespace {
// The CRC eight bytes at a step ("slicing by 8"): table k gives the effect
// of a byte followed by k zero bytes.  Built once, at compile time.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
// Table 0 holds, for each byte value, the register after its eight bit steps with the polynomial;
// each later table advances the entry of the one before by one zero byte, so table 7 gives the
// effect of a byte followed by seven zero bytes.
constexpr CrcTables crctables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < 8; k++)
    for (size_t i = 0; i < 256; i++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr CrcTables CRC = crctables();

// Little-endian, to match the reflected CRC, whose register meets the earliest data byte in its
// low byte.
uint32_t le32(const unsigned char *p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Byte 0 is always IINTRO, so only bytes 1 to 4 are folded; ibuild stores the result in byte 5,
// and inext and ineed compare against it.
unsigned char headercheck(const unsigned char *h) {
  return static_cast<unsigned char>(h[1] ^ h[2] ^ h[3] ^ h[4]);
}
}  // namespace

uint32_t icrc32(const unsigned char *data, size_t len) {
  uint32_t c = 0xFFFFFFFFu;
  for (; len >= 8; data += 8, len -= 8) {
    // The register is folded into the first four bytes; the earliest byte has seven bytes behind
    // it, so it goes through table 7, and the last byte of b goes through table 0.
    uint32_t a = le32(data) ^ c, b = le32(data + 4);
    c = CRC[7][a & 0xFF] ^ CRC[6][(a >> 8) & 0xFF] ^ CRC[5][(a >> 16) & 0xFF] ^ CRC[4][a >> 24] ^
        CRC[3][b & 0xFF] ^ CRC[2][(b >> 8) & 0xFF] ^ CRC[1][(b >> 16) & 0xFF] ^ CRC[0][b >> 24];
  }
  // The bytes left over from the eight-byte steps, one at a time; for 13 bytes that is one
  // eight-byte step, then 5 single steps.
  for (; len > 0; data++, len--) c = CRC[0][(c ^ *data) & 0xFF] ^ (c >> 8);
  return ~c;
}

// Fields are masked to their widths in the header layout; for example, seq 5 on local channel 1
// gives byte 1 as (5 << 3) | 1 = 41.
size_t ibuild(unsigned char *out, const IHeader &h, const unsigned char *data) {
  int len = h.length;
  out[0] = IINTRO;
  out[1] = static_cast<unsigned char>(((h.seq & 31) << 3) | (h.local & 7));
  out[2] = static_cast<unsigned char>(((h.ack & 31) << 3) | (h.remote & 7));
  out[3] = static_cast<unsigned char>(((h.type & 7) << 5) | (h.caller ? 0x10 : 0) | ((len >> 8) & 0x0F));
  out[4] = static_cast<unsigned char>(len & 0xFF);
  out[5] = headercheck(out);
  // An empty packet carries neither data nor CRC, which is the size inext expects for length 0.
  if (len == 0) return IHDRSIZE;
  std::memcpy(out + IHDRSIZE, data, static_cast<size_t>(len));
  uint32_t crc = icrc32(data, static_cast<size_t>(len));
  unsigned char *c = out + IHDRSIZE + len;
  // The CRC goes most significant byte first, the order in which inext reads it back.
  c[0] = static_cast<unsigned char>(crc >> 24);
  c[1] = static_cast<unsigned char>(crc >> 16);
  c[2] = static_cast<unsigned char>(crc >> 8);
  c[3] = static_cast<unsigned char>(crc);
  return IHDRSIZE + static_cast<size_t>(len) + ICRCSIZE;
}

void resetiscan(IScan &s) { s.pos = s.len = 0; }

// Moves the unread bytes to the front so all free room is one piece at the end; room is 0 when the
// whole buffer is unread.
unsigned char *ispace(IScan &s, size_t *room) {
  if (s.pos > 0) {
    std::memmove(s.buf, s.buf + s.pos, s.len - s.pos);
    s.len -= s.pos;
    s.pos = 0;
  }
  *room = sizeof s.buf - s.len;
  return s.buf + s.len;
}

void iadvance(IScan &s, size_t n) { s.len += n; }

size_t ifeed(IScan &s, const unsigned char *data, size_t n) {
  size_t room = 0;
  unsigned char *to = ispace(s, &room);
  if (n > room) n = room;
  if (n == 0) return 0;  // data may be null when there is nothing
  std::memcpy(to, data, n);
  iadvance(s, n);
  return n;
}

// A result of 1 means one more byte lets inext move on. For example, a header giving length 100
// with 50 bytes unread makes 6 + 100 + 4 = 110, so the result is 60.
size_t ineed(const IScan &s, int maxlen, int *length) {
  const unsigned char *start = s.buf + s.pos;
  size_t avail = s.len - s.pos;
  if (length) *length = -1;
  if (avail == 0 || start[0] != IINTRO) return 1;
  if (avail < static_cast<size_t>(IHDRSIZE)) return static_cast<size_t>(IHDRSIZE) - avail;
  int len = ((start[3] & 0x0F) << 8) | start[4];
  if (headercheck(start) != start[5] || (start[3] >> 5) > ICLOSE || len > maxlen) return 1;
  size_t whole = static_cast<size_t>(IHDRSIZE) + (len > 0 ? static_cast<size_t>(len) + ICRCSIZE : 0);
  if (length) *length = len;
  return whole > avail ? whole - avail : 1;
}

IScanResult inext(IScan &s, int maxlen, IHeader *h, unsigned char *data) {
  bool skipped = false;
  for (;;) {
    const unsigned char *start = s.buf + s.pos;
    size_t avail = s.len - s.pos;
    // Bytes before the next 0x07 cannot start a packet and are dropped.
    const void *intro = std::memchr(start, IINTRO, avail);
    if (intro == nullptr) {
      skipped = skipped || avail > 0;
      s.pos = s.len;
      return skipped ? IS_BADHDR : IS_NEED;
    }
    size_t drop = static_cast<size_t>(static_cast<const unsigned char *>(intro) - start);
    if (drop > 0) skipped = true;
    s.pos += drop;
    start += drop;
    avail -= drop;
    if (avail < static_cast<size_t>(IHDRSIZE)) return skipped ? IS_BADHDR : IS_NEED;
    int len = ((start[3] & 0x0F) << 8) | start[4];
    int type = start[3] >> 5;
    // A failed header moves the scan past its 0x07 only, since a true header may start inside it.
    if (headercheck(start) != start[5] || type > ICLOSE || len > maxlen) {
      s.pos++;
      skipped = true;
      continue;
    }
    // A good header after garbage: report the garbage first, keep the header.
    if (skipped) return IS_BADHDR;
    size_t whole = static_cast<size_t>(IHDRSIZE) + (len > 0 ? static_cast<size_t>(len) + ICRCSIZE : 0);
    // pos stays on the header, so the next call parses it again once more bytes have come.
    if (avail < whole) return IS_NEED;
    h->type = type;
    h->seq = start[1] >> 3;
    h->local = start[1] & 7;
    h->ack = start[2] >> 3;
    h->remote = start[2] & 7;
    h->caller = (start[3] & 0x10) != 0;
    h->length = len;
    if (len > 0) {
      const unsigned char *d = start + IHDRSIZE;
      const unsigned char *c = d + len;
      uint32_t sent = (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | c[3];
      if (icrc32(d, static_cast<size_t>(len)) != sent) {
        s.pos++;
        // *h is filled but no data is copied; the scan goes on from the byte after this 0x07.
        return IS_BADCRC;
      }
      std::memcpy(data, d, static_cast<size_t>(len));
    }
    s.pos += whole;
    return IS_PACKET;
  }
}
