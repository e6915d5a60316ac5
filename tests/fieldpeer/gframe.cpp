/*
 * Builds and parses g packets. header lays out the six header bytes with their check byte,
 * gcontrol and gdatapacket build whole packets, and GReader::next pulls packets back out of a
 * buffered byte stream. Data checksums go through datasum, which folds the control byte into gsum.
 */
#include "gframe.h"

namespace fieldpeer {
namespace {
constexpr uint8_t DLE = 0x10;

std::string header(int k, uint16_t sum, uint8_t c) {
  uint8_t h[6] = {DLE, static_cast<uint8_t>(k), static_cast<uint8_t>(sum & 0xff),
                  static_cast<uint8_t>(sum >> 8), c, 0};
  h[5] = static_cast<uint8_t>(h[1] ^ h[2] ^ h[3] ^ h[4]);
  return std::string(reinterpret_cast<char *>(h), 6);
}

uint16_t datasum(const std::string &data, uint8_t c) {
  uint16_t s = gsum(reinterpret_cast<const uint8_t *>(data.data()), data.size());
  return static_cast<uint16_t>(0xAAAA - (s ^ c));
}
}  // namespace

uint16_t gsum(const uint8_t *data, size_t n) {
  // Starts at 0xFFFF; each byte rotates the sum left one bit and adds, while x adds the sum XORed
  // with the bytes left. When the addition wraps or adds nothing, the sum is XORed with x.
  uint16_t sum = 0xFFFF, x = 0;
  uint16_t left = static_cast<uint16_t>(n);
  for (size_t i = 0; i < n; i++) {
    uint16_t rotated = static_cast<uint16_t>((sum << 1) | (sum >> 15));
    sum = static_cast<uint16_t>(rotated + data[i]);
    x = static_cast<uint16_t>(x + (sum ^ left));
    if (sum <= rotated) sum ^= x;
    left--;
  }
  return sum;
}

int gsizek(size_t size) {
  for (int k = 1; k <= 8; k++)
    if ((size_t{16} << k) == size) return k;
  return 0;
}

std::string gcontrol(int type, int yyy) {
  uint8_t c = static_cast<uint8_t>(((type & 7) << 3) | (yyy & 7));
  // RR with parameter 3: c = 0x23, sum 0xAA87, giving bytes 10 09 87 AA 23 07.
  return header(9, static_cast<uint16_t>(0xAAAA - c), c);
}

std::string gdatapacket(int seq, int ack, const std::string &payload, size_t size) {
  // Bit 7 marks data, bits 3 to 5 carry seq and bits 0 to 2 carry ack; a longer payload is cut to
  // size.
  uint8_t c = static_cast<uint8_t>(0x80 | ((seq & 7) << 3) | (ack & 7));
  std::string data;
  if (payload.size() >= size) {
    data = payload.substr(0, size);
  } else {
    c |= 0x40;
    // The count includes its own bytes: size 64 with 10 payload bytes gives one byte 54. Size 256
    // with no payload gives 256, written 0x80 then 0x02.
    size_t unused = size - payload.size();
    if (unused < 128) {
      data.push_back(static_cast<char>(unused));
    } else {
      data.push_back(static_cast<char>(0x80 | (unused & 0x7f)));
      data.push_back(static_cast<char>(unused >> 7));
    }
    data += payload;
    data.resize(size, '\0');
  }
  return header(gsizek(size), datasum(data, c), c) + data;
}

// False means more bytes are needed, and a partial packet stays buffered; true also for G_BAD
// packets. skipped_ counts every byte dropped while hunting for a DLE.
bool GReader::next(GPacket *out) {
  for (;;) {
    size_t dle = buf_.find(static_cast<char>(DLE));
    if (dle == std::string::npos) {
      skipped_ += buf_.size();
      buf_.clear();
      return false;
    }
    skipped_ += dle;
    buf_.erase(0, dle);
    if (buf_.size() < 6) return false;
    const uint8_t *h = reinterpret_cast<const uint8_t *>(buf_.data());
    if ((h[1] ^ h[2] ^ h[3] ^ h[4]) != h[5]) {  // not a header: drop its DLE
      buf_.erase(0, 1);
      skipped_++;
      continue;
    }
    int k = h[1];
    uint8_t c = h[4];
    uint16_t sum = static_cast<uint16_t>(h[2] | (h[3] << 8));
    *out = GPacket();
    if (k == 9) {
      buf_.erase(0, 6);
      out->yyy = c & 7;
      // A damaged control packet keeps yyy but comes back as G_BAD.
      if (sum != static_cast<uint16_t>(0xAAAA - c) || (c & 0xC0) != 0) {
        out->why = "control packet checksum or control byte";
        return true;
      }
      out->kind = (c >> 3) & 7;
      return true;
    }
    if (k < 1 || k > 8) {
      // Only the header is dropped here, since the data length is unknown.
      buf_.erase(0, 6);
      out->why = "size code " + std::to_string(k);
      return true;
    }
    size_t size = size_t{16} << k;
    if (buf_.size() < 6 + size) return false;
    std::string data = buf_.substr(6, size);
    buf_.erase(0, 6 + size);
    if ((c & 0x80) == 0 || datasum(data, c) != sum) {
      out->why = "data checksum or control byte";
      return true;
    }
    size_t unused = 0, start = 0;
    if (c & 0x40) {
      unused = static_cast<uint8_t>(data[0]);
      start = 1;
      if (unused & 0x80) {
        unused = (unused & 0x7f) | (static_cast<size_t>(static_cast<uint8_t>(data[1])) << 7);
        start = 2;
      }
      // The count must cover its own bytes and not exceed the packet; size 64 with count 54 and
      // start 1 yields bytes 1 to 10.
      if (unused > size || unused < start) {
        out->why = "short count " + std::to_string(unused);
        return true;
      }
    }
    out->kind = G_DATA;
    out->xxx = (c >> 3) & 7;
    out->yyy = c & 7;
    out->data = data.substr(start, size - unused);
    return true;
  }
}

}  // namespace fieldpeer
