// The g packet as a neighbouring system in the field writes it, for the
// scripted field peer of the tests.  Written from the wire description
// alone (header, checksum, short data), sharing no code with the program
// under test, so that a fault made the same way on both ends cannot hide.
//
// A packet is a 6-byte header, DLE K SUMLO SUMHI C CHECK, and for data
// packets (K 1 to 8) 16 << K data bytes.  CHECK is K ^ SUMLO ^ SUMHI ^ C.
// Control packets (K 9) carry SUM = 0xAAAA - C; data packets carry
// SUM = 0xAAAA - (gsum(data) ^ C).  A short data packet (C bit 6) starts
// with the count of unused bytes: one byte below 128, else two bytes
// (low seven bits with bit 7 set, then the rest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fieldpeer {

enum GKind {
  G_DATA = 0, G_CLOSE = 1, G_RJ = 2, G_SRJ = 3, G_RR = 4,
  G_INITC = 5, G_INITB = 6, G_INITA = 7,
  G_BAD = 100  // header or checksum damaged, or a size we do not take
};

// The 16-bit data checksum of n bytes.
uint16_t gsum(const uint8_t *data, size_t n);

// A control packet of type 1..7 with its 3-bit parameter.
std::string gcontrol(int type, int yyy);

// A data packet of `size` bytes (32 or 64, any power of two from 32 to
// 4096) with sequence number seq and acknowledgement ack.  A payload of
// exactly `size` bytes goes as a full packet; a shorter one (including
// none) as a short packet padded with zero bytes.
std::string gdatapacket(int seq, int ack, const std::string &payload, size_t size);

// The size code K of a data size (32 -> 1, 64 -> 2); 0 for others.
int gsizek(size_t size);

struct GPacket {
  int kind = G_BAD;   // GKind
  int yyy = 0;        // parameter, or acknowledgement of a data packet
  int xxx = 0;        // sequence number of a data packet
  std::string data;   // the meaningful data bytes
  std::string why;    // for G_BAD: what was wrong
};

// Finds packets in a byte stream.  Bytes before a DLE are skipped; a
// header whose check byte is wrong loses its DLE and the scan goes on.
class GReader {
 public:
  void feed(const char *bytes, size_t n) { buf_.append(bytes, n); }
  // The next whole packet, if the buffer holds one.
  bool next(GPacket *out);
  void clear() { buf_.clear(); }
  size_t skipped() const { return skipped_; }

 private:
  std::string buf_;
  size_t skipped_ = 0;
};

}  // namespace fieldpeer
