// The field peer's packet code against bytes worked out by hand (the
// small checksums and the control headers) and by a separate script
// following the written checksum rule (the data headers), so that the
// peer cannot share a framing fault with the program it tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gframe.h"

using namespace fieldpeer;

namespace {
std::string hex(const std::string &bytes, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n && i < bytes.size(); i++) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", static_cast<unsigned char>(bytes[i]));
    out += b;
  }
  return out;
}

std::string bytes(std::vector<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}
}  // namespace

TEST(FieldPeerFrame, ChecksumOfKnownInputs) {
  struct Case {
    std::string data;
    uint16_t sum;
  } cases[] = {
      {"", 0xFFFF},              // no step runs
      {bytes({0x00}), 0x0001},   // FFFF+0 <= FFFF: XOR with x = FFFF^1
      {bytes({0x01}), 0x0001},   // FFFF+1 wraps to 0, x = 0^1
      {bytes({0x00, 0x00}), 0x0006},
  };
  for (const Case &c : cases)
    EXPECT_EQ(gsum(reinterpret_cast<const uint8_t *>(c.data.data()), c.data.size()), c.sum)
        << hex(c.data, c.data.size());
  std::string ramp;
  for (int i = 0; i < 64; i++) ramp.push_back(static_cast<char>(i));
  EXPECT_EQ(gsum(reinterpret_cast<const uint8_t *>(ramp.data()), 64), 0x7D4A);
}

TEST(FieldPeerFrame, ControlPacketsByteForByte) {
  struct Case {
    int type, yyy;
    const char *wire;
  } cases[] = {
      {G_INITA, 3, "10 09 6f aa 3b f7"},  // C 3B, sum AAAA-3B, check 09^6F^AA^3B
      {G_INITB, 1, "10 09 79 aa 31 eb"},
      {G_INITC, 3, "10 09 7f aa 2b f7"},
      {G_RR, 5, "10 09 85 aa 25 03"},
      {G_RJ, 0, "10 09 9a aa 10 29"},
      {G_CLOSE, 0, "10 09 a2 aa 08 09"},
  };
  for (const Case &c : cases) EXPECT_EQ(hex(gcontrol(c.type, c.yyy), 6), c.wire) << c.type;
}

TEST(FieldPeerFrame, DataPacketsFullShortAndEmpty) {
  std::string ramp;
  for (int i = 0; i < 64; i++) ramp.push_back(static_cast<char>(i));
  std::string hy("HY\0", 3);
  struct Case {
    int seq, ack;
    std::string payload;
    size_t size;
    const char *head;  // header and the first data bytes
    size_t total;
  } cases[] = {
      {1, 0, hy, 64, "10 02 24 7d c8 93 3d 48 59 00 00", 70},        // count 64-3
      {2, 1, ramp, 64, "10 02 cf 2c 91 70 00 01 02", 70},            // full: no count
      {3, 2, "", 64, "10 02 21 cf da 36 40 00", 70},                 // end of file
      {1, 0, "ab", 32, "10 01 5c 32 c8 a7 1e 61 62 00", 38},         // K 1, count 30
  };
  for (const Case &c : cases) {
    std::string p = gdatapacket(c.seq, c.ack, c.payload, c.size);
    size_t n = (std::string(c.head).size() + 1) / 3;
    EXPECT_EQ(hex(p, n), c.head) << c.seq;
    EXPECT_EQ(p.size(), c.total);
  }
}

TEST(FieldPeerFrame, ReaderSkipsNoiseAndFalseHeaders) {
  // Noise, a DLE whose "header" does not check, then RR 5 and a short
  // data packet, fed one byte at a time.
  std::string stream = "noise" + bytes({0x10, 0x09, 0x00, 0x00, 0x00, 0x01}) + gcontrol(G_RR, 5) +
                       gdatapacket(4, 3, std::string("SY\0", 3), 64);
  GReader r;
  std::vector<GPacket> got;
  GPacket p;
  for (char c : stream) {
    r.feed(&c, 1);
    while (r.next(&p)) got.push_back(p);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, G_RR);
  EXPECT_EQ(got[0].yyy, 5);
  EXPECT_EQ(got[1].kind, G_DATA);
  EXPECT_EQ(got[1].xxx, 4);
  EXPECT_EQ(got[1].yyy, 3);
  EXPECT_EQ(got[1].data, std::string("SY\0", 3));
}

TEST(FieldPeerFrame, ReaderRefusesDamage) {
  std::string good = gdatapacket(1, 0, "abc", 64);
  std::string flipped = good;
  flipped[10] ^= 0x20;  // a data byte
  // A short packet whose count (65) is more than the packet's 64 bytes,
  // with a correct checksum, so that only the count is wrong.
  std::string data(64, '\0');
  data[0] = 65;
  uint16_t sum = static_cast<uint16_t>(0xAAAA - (gsum(reinterpret_cast<const uint8_t *>(data.data()), 64) ^ 0xC8));
  std::string badcount = bytes({0x10, 2, sum & 0xff, sum >> 8, 0xC8, 2 ^ (sum & 0xff) ^ (sum >> 8) ^ 0xC8}) + data;
  std::string badcontrol = gcontrol(G_RR, 1);
  badcontrol[2] ^= 1;   // checksum byte and
  badcontrol[5] ^= 1;   // check byte changed together
  for (const std::string &s : {flipped, badcount, badcontrol}) {
    GReader r;
    r.feed(s.data(), s.size());
    GPacket p;
    ASSERT_TRUE(r.next(&p));
    EXPECT_EQ(p.kind, G_BAD) << hex(s, 8);
  }
  GReader r;
  r.feed(good.data(), good.size());
  GPacket p;
  ASSERT_TRUE(r.next(&p));
  EXPECT_EQ(p.data, "abc");
}
