// Framing of the "i" protocol: CRC-32, every kind of packet against bytes
// worked out by hand, and the scan of a damaged byte stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ibytes.h"
#include "proto/ipacket.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesof(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ICrc, CheckValueAndShortTexts) {
  struct Case {
    std::string text;
    uint32_t crc;
  } cases[] = {
      {"123456789", 0xCBF43926u},  // the check value of this CRC
      {"abc", 0x352441C2u},
      {std::string("H\0", 2), 0x7979D7F2u},
      {"", 0x00000000u},  // nothing in: ~0xFFFFFFFF
  };
  for (const Case &c : cases) {
    Bytes b = bytesof(c.text);
    EXPECT_EQ(icrc32(b.data(), b.size()), c.crc) << c.text;
  }
}

// The CRC is taken eight bytes at a step: texts longer than 8 at every
// alignment and length against the CRC worked out bit by bit.
TEST(ICrc, EightAtATimeAgreesWithBitByBit) {
  Bytes fox = bytesof("The quick brown fox jumps over the lazy dog");
  EXPECT_EQ(icrc32(fox.data(), fox.size()), 0x414FA339u);
  auto bitwise = [](const unsigned char *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
      c ^= p[i];
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
  };
  Bytes data(1100);
  uint32_t x = 12345;
  for (uint8_t &b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  for (size_t start = 0; start < 8; start++)
    for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1024, 1091})
      EXPECT_EQ(icrc32(data.data() + start, len), bitwise(data.data() + start, len)) << start << " " << len;
}

// Every kind of packet.  Header bytes: 07, seq<<3|local, ack<<3|remote,
// type<<5|caller<<4|len>>8, len&FF, XOR of the four before.  The CRC of
// each payload was computed apart from this code (a CRC-32 of the usual
// kind: reflected 0xEDB88320, start and end complemented).
struct PacketCase {
  const char *what;
  IHeader h;
  Bytes data;
  Bytes wire;
};

std::vector<PacketCase> packetcases() {
  auto hdr = iheader;
  return {
      // 1024 = 04 00, window 16 = 10, 7 channels; from the caller.
      // 03: 1<<5 | 0x10 = 30; XOR 00^00^30^04 = 34.
      {"SYNC", hdr(ISYNC, 0, 0, 0, 0, true, 4), {0x04, 0x00, 0x10, 0x07},
       {0x07, 0x00, 0x00, 0x30, 0x04, 0x34, 0x04, 0x00, 0x10, 0x07, 0x7A, 0x80, 0xCF, 0xB9}},
      // A 3-byte SYNC from the answerer: 1<<5 = 20; XOR 20^03 = 23.
      {"SYNC of 3 bytes", hdr(ISYNC, 0, 0, 0, 0, false, 3), {0x04, 0x00, 0x10},
       {0x07, 0x00, 0x00, 0x20, 0x03, 0x23, 0x04, 0x00, 0x10, 0xE5, 0xFF, 0x61, 0xAA}},
      // The command "H" with its NUL, seq 1 on local channel 1: 1<<3|1 = 09;
      // XOR 09^00^10^02 = 1B.
      {"command on channel 1", hdr(IDATA, 1, 0, 1, 0, true, 2), bytesof(std::string("H\0", 2)),
       {0x07, 0x09, 0x00, 0x10, 0x02, 0x1B, 'H', 0x00, 0x79, 0x79, 0xD7, 0xF2}},
      // File data "abc", seq 2: 11; XOR 11^00^10^03 = 02.
      {"data", hdr(IDATA, 2, 0, 1, 0, true, 3), bytesof("abc"),
       {0x07, 0x11, 0x00, 0x10, 0x03, 0x02, 'a', 'b', 'c', 0x35, 0x24, 0x41, 0xC2}},
      // The empty end of the file, seq 3: 19; XOR 19^10 = 09; no CRC.
      {"empty end", hdr(IDATA, 3, 0, 1, 0, true, 0), {}, {0x07, 0x19, 0x00, 0x10, 0x00, 0x09}},
      // SY from the answerer on remote channel 1, seq 1 ack 3: 08, 3<<3|1 = 19;
      // XOR 08^19^00^03 = 12.
      {"SY on the remote channel", hdr(IDATA, 1, 3, 0, 1, false, 3), bytesof(std::string("SY\0", 3)),
       {0x07, 0x08, 0x19, 0x00, 0x03, 0x12, 'S', 'Y', 0x00, 0xFA, 0xC2, 0xAF, 0xE6}},
      // CY, seq 2 ack 3: 10, 19; XOR 10^19^03 = 0A.
      {"CY on the remote channel", hdr(IDATA, 2, 3, 0, 1, false, 3), bytesof(std::string("CY\0", 3)),
       {0x07, 0x10, 0x19, 0x00, 0x03, 0x0A, 'C', 'Y', 0x00, 0xE6, 0xE4, 0x0C, 0x96}},
      // ACK of 5 from the answerer: 5<<3 = 28, 2<<5 = 40; XOR 28^40 = 68.
      {"ACK", hdr(IACK, 0, 5, 0, 0, false, 0), {}, {0x07, 0x00, 0x28, 0x40, 0x00, 0x68}},
      // NAK of 4 (in the seq field), ack 2, from the caller: 20, 10,
      // 3<<5|10 = 70; XOR 20^10^70 = 40.
      {"NAK", hdr(INAK, 4, 2, 0, 0, true, 0), {}, {0x07, 0x20, 0x10, 0x70, 0x00, 0x40}},
      // SPOS 0x12345, seq 5 on channel 1: 29, 4<<5|10 = 90; XOR 29^90^04 = BD.
      {"SPOS", hdr(ISPOS, 5, 0, 1, 0, true, 4), {0x00, 0x01, 0x23, 0x45},
       {0x07, 0x29, 0x00, 0x90, 0x04, 0xBD, 0x00, 0x01, 0x23, 0x45, 0x98, 0x99, 0x77, 0x55}},
      // CLOSE, seq 6 from the answerer: 30, 5<<5 = A0; XOR 30^A0 = 90.
      {"CLOSE", hdr(ICLOSE, 6, 0, 0, 0, false, 0), {}, {0x07, 0x30, 0x00, 0xA0, 0x00, 0x90}},
  };
}

TEST(IPacket, EveryKindBuiltAndRead) {
  for (const PacketCase &c : packetcases()) {
    unsigned char out[IMAXPACKET];
    size_t n = ibuild(out, c.h, c.data.empty() ? nullptr : c.data.data());
    EXPECT_EQ(Bytes(out, out + n), c.wire) << c.what;

    IScan s;
    ifeed(s, c.wire.data(), c.wire.size());
    IHeader h;
    unsigned char data[IMAXDATA];
    ASSERT_EQ(inext(s, IMAXDATA, &h, data), IS_PACKET) << c.what;
    EXPECT_EQ(h.type, c.h.type) << c.what;
    EXPECT_EQ(h.seq, c.h.seq) << c.what;
    EXPECT_EQ(h.ack, c.h.ack) << c.what;
    EXPECT_EQ(h.local, c.h.local) << c.what;
    EXPECT_EQ(h.remote, c.h.remote) << c.what;
    EXPECT_EQ(h.caller, c.h.caller) << c.what;
    EXPECT_EQ(Bytes(data, data + h.length), c.data) << c.what;
    EXPECT_EQ(inext(s, IMAXDATA, &h, data), IS_NEED) << c.what;
  }
}

TEST(IPacket, LongestLengthSplitsOverTwoBytes) {
  Bytes payload(4095, 'x');
  IHeader h;
  h.seq = 31;
  h.ack = 31;
  h.local = 7;
  h.remote = 7;
  h.length = 4095;
  unsigned char out[IMAXPACKET];
  ASSERT_EQ(ibuild(out, h, payload.data()), static_cast<size_t>(IMAXPACKET));
  // FF, FF, 0F (type 0, answerer, high nibble F), FF; XOR FF^FF^0F^FF = F0.
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x07, 0xFF, 0xFF, 0x0F, 0xFF, 0xF0}));
}

// Bytes one at a time: nothing until the packet is whole.
TEST(IScan, PacketArrivingByteByByte) {
  Bytes wire = packetcases()[3].wire;
  IScan s;
  IHeader h;
  unsigned char data[IMAXDATA];
  for (size_t i = 0; i + 1 < wire.size(); i++) {
    ifeed(s, &wire[i], 1);
    ASSERT_EQ(inext(s, IMAXDATA, &h, data), IS_NEED) << i;
  }
  ifeed(s, &wire.back(), 1);
  ASSERT_EQ(inext(s, IMAXDATA, &h, data), IS_PACKET);
  EXPECT_EQ(Bytes(data, data + h.length), bytesof("abc"));
}

// Damaged streams: what the scan reports, then that the good packet behind
// the damage is still found.
TEST(IScan, RescansAfterDamage) {
  Bytes ack = packetcases()[7].wire;   // 6 bytes
  Bytes data = packetcases()[3].wire;  // "abc"
  Bytes badcrc = data;
  badcrc[7] ^= 0x01;                   // 'b' -> 'c'
  Bytes badxor = ack;
  badxor[5] ^= 0x80;
  Bytes toolong = {0x07, 0x00, 0x00, 0x04, 0x01, 0x05};  // length 1025, XOR right
  Bytes badtype = {0x07, 0x00, 0x00, 0xC0, 0x00, 0xC0};  // type 6
  // A data packet whose payload holds a whole good header: after its CRC
  // fails the scan must find the header inside.
  Bytes inner = cat({{0x07, 0x11, 0x00, 0x10, 0x06, 0x00}, ack});
  inner[5] = 0x11 ^ 0x10 ^ 0x06;
  Bytes innerbad = cat({inner, {0, 0, 0, 0}});
  struct Case {
    const char *what;
    Bytes stream;
    std::vector<IScanResult> results;  // before the good DATA packet at the end
  } cases[] = {
      {"noise", {0x41, 0x42, 0x43}, {IS_BADHDR}},
      {"noise with a stray 07", {0x41, 0x07, 0x42, 0x43, 0x44, 0x45, 0x46}, {IS_BADHDR}},
      {"bad XOR", badxor, {IS_BADHDR}},
      {"length beyond what we take", toolong, {IS_BADHDR}},
      {"unknown type", badtype, {IS_BADHDR}},
      {"bad CRC", badcrc, {IS_BADCRC, IS_BADHDR}},
      {"header inside damaged data", innerbad, {IS_BADCRC, IS_BADHDR, IS_PACKET, IS_BADHDR}},
  };
  for (const Case &c : cases) {
    IScan s;
    Bytes stream = cat({c.stream, data});
    ifeed(s, stream.data(), stream.size());
    IHeader h;
    unsigned char buf[IMAXDATA];
    for (IScanResult want : c.results) ASSERT_EQ(inext(s, 1024, &h, buf), want) << c.what;
    ASSERT_EQ(inext(s, 1024, &h, buf), IS_PACKET) << c.what;
    EXPECT_EQ(Bytes(buf, buf + h.length), bytesof("abc")) << c.what;
    EXPECT_EQ(inext(s, 1024, &h, buf), IS_NEED) << c.what;
  }
}

TEST(IScan, BadCrcReportsTheHeader) {
  Bytes bad = packetcases()[3].wire;
  bad.back() ^= 0xFF;
  IScan s;
  ifeed(s, bad.data(), bad.size());
  IHeader h;
  unsigned char buf[IMAXDATA];
  ASSERT_EQ(inext(s, IMAXDATA, &h, buf), IS_BADCRC);
  EXPECT_EQ(h.seq, 2);
  EXPECT_EQ(h.type, IDATA);
}

// What is missing of a packet begun, for a reader that waits for the rest:
// the header's own bytes first, then its data and CRC; 1 when no packet is
// begun or the bytes cannot begin one.
TEST(IScan, BytesNeededForThePacketBegun) {
  // DATA, seq 1, ack 0, channel 1/0, answerer, 10 bytes: 6 + 10 + 4 bytes.
  Bytes whole = cat({{0x07, 0x09, 0x00, 0x00, 0x0A, 0x03}, bytesof("0123456789"), {0, 0, 0, 0}});
  struct Case {
    const char *what;
    Bytes in;
    int maxlen;
    size_t need;
  } cases[] = {
      {"nothing", {}, 1024, 1},
      {"the intro", {0x07}, 1024, 5},
      {"half the header", {0x07, 0x09, 0x00}, 1024, 3},
      {"the header", Bytes(whole.begin(), whole.begin() + 6), 1024, 14},
      {"all but the CRC's last byte", Bytes(whole.begin(), whole.end() - 1), 1024, 1},
      {"an empty packet's header begun", {0x07, 0x00, 0x08, 0x40}, 1024, 2},
      {"a header that does not check", {0x07, 0x09, 0x00, 0x00, 0x0A, 0x04}, 1024, 1},
      {"a length over what we take", Bytes(whole.begin(), whole.begin() + 6), 8, 1},
      {"garbage", {0x41, 0x07}, 1024, 1},
  };
  for (const Case &c : cases) {
    IScan s;
    ifeed(s, c.in.data(), c.in.size());
    EXPECT_EQ(ineed(s, c.maxlen), c.need) << c.what;
  }
}

}  // namespace
