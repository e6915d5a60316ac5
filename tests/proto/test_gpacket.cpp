// Framing of the "g" protocol: checksum, packets as sent, packets found in
// the incoming byte stream.  Expected bytes were worked out by hand.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "line/serial.h"
#include "proto/gpacket.h"
#include "test_gline.h"

namespace {

Bytes seq(int from, int n) {
  Bytes b;
  for (int i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(from + i));
  return b;
}

TEST(GChecksum, KnownValues) {
  Bytes emptyshort(64, 0);
  emptyshort[0] = 0x40;
  struct Case {
    Bytes data;
    uint16_t sum;
  } cases[] = {
      {{0x00}, 0x0001},
      {{0x01, 0x02}, 0x0006},
      {emptyshort, 0xDB53},
      {seq(0, 64), 0x7D4A},
      {Bytes(64, 0xFF), 0x77E2},
  };
  for (const Case &c : cases)
    EXPECT_EQ(gchecksum(c.data.data(), static_cast<int>(c.data.size())), c.sum) << c.data.size();
}

TEST(GWpack, EveryKindOfPacket) {
  PeerLine line;
  glink.ownwindow = 7;
  glink.window = 3;
  Bytes empty(64, 0);
  empty[0] = 0x40;
  Bytes hi(64, 0);
  hi[0] = 0x3D;
  hi[1] = 'h';
  hi[2] = 'i';
  struct Case {
    int type, yyy, xxx, len;
    Bytes data;
    Bytes wire;  // header only; data packets are followed by their 64 bytes
  } cases[] = {
      {GCLOSE, 0, 0, 0, {}, {0x10, 0x09, 0xA2, 0xAA, 0x08, 0x09}},
      {GRJ, 5, 0, 0, {}, {0x10, 0x09, 0x95, 0xAA, 0x15, 0x23}},
      {GRR, 3, 0, 0, {}, {0x10, 0x09, 0x87, 0xAA, 0x23, 0x07}},
      {GINITC, 0, 0, 0, {}, {0x10, 0x09, 0x7F, 0xAA, 0x2B, 0xF7}},
      {GINITB, 0, 0, 0, {}, {0x10, 0x09, 0x79, 0xAA, 0x31, 0xEB}},
      {GINITA, 0, 0, 0, {}, {0x10, 0x09, 0x6B, 0xAA, 0x3F, 0xF7}},
      {GDATA, 0, 1, 0, empty, {0x10, 0x02, 0x0F, 0xCF, 0xC8, 0x0A}},
      {GDATA, 0, 1, 3, hi, {0x10, 0x02, 0xFC, 0x7F, 0xC8, 0x49}},
      {GDATA, 5, 2, 64, seq(0, 64), {0x10, 0x02, 0xCB, 0x2C, 0x95, 0x70}},
  };
  for (const Case &c : cases) {
    gwpack(c.type, c.yyy, c.xxx, c.len, c.data.empty() ? nullptr : c.data.data());
    Bytes want = cat({c.wire, c.data});
    EXPECT_EQ(line.take(), want) << "type " << c.type << " len " << c.len;
  }
}

struct ReadCase {
  const char *name;
  Bytes wire;
  int kind, yyy, xxx, len;
  Bytes data;  // expected meaningful bytes
  int resyncs, badheaders;
};

TEST(GRpack, FindsChecksAndUnpacks) {
  Bytes rr3 = {0x10, 0x09, 0x87, 0xAA, 0x23, 0x07};
  Bytes badrr3 = {0x10, 0x09, 0x86, 0xAA, 0x23, 0x06};  // check byte agrees, checksum field does not
  // Short packets whose count byte claims bytes that are not there, with
  // checksums made right: 0x41 (beyond the packet) and 0.
  auto withcount = [](uint8_t count) {
    Bytes p = datapkt(1, 0, Bytes(63, 'a'));
    p[6] = count;
    uint16_t sum = static_cast<uint16_t>(0xAAAA - (gchecksum(&p[6], 64) ^ p[4]));
    p[2] = sum & 0xFF;
    p[3] = sum >> 8;
    p[5] = p[1] ^ p[2] ^ p[3] ^ p[4];
    return p;
  };
  Bytes k3 = {0x10, 0x03, 0x00, 0x00, 0x80, 0x83};
  Bytes k12 = {0x10, 0x0C, 0x00, 0x00, 0x80, 0x8C};
  Bytes flipped = datapkt(2, 1, seq(0, 64));
  flipped[30] ^= 0x04;
  ReadCase cases[] = {
      {"RR", rr3, GRR, 3, 0, 0, {}, 0, 0},
      {"garbage before DLE", cat({text("xyz"), rr3}), GRR, 3, 0, 0, {}, 1, 0},
      {"DLE starting a bad header", cat({{0x10}, rr3}), GRR, 3, 0, 0, {}, 0, 1},
      {"control checksum field wrong", badrr3, GCHKERR, 0, 0, 0, {}, 0, 0},
      {"type 0 control packet", {0x10, 0x09, 0xAA, 0xAA, 0x00, 0x09}, GDATA, 0, 0, 0, {}, 0, 0},
      {"empty short packet", datapkt(1, 0, {}), GDATA, 0, 1, 0, {}, 0, 0},
      {"63 bytes", datapkt(3, 2, seq(1, 63)), GDATA, 2, 3, 63, seq(1, 63), 0, 0},
      {"full packet", datapkt(2, 5, seq(0, 64)), GDATA, 5, 2, 64, seq(0, 64), 0, 0},
      {"32-byte packet", datapkt(1, 0, seq(100, 32), 1), GDATA, 0, 1, 32, seq(100, 32), 0, 0},
      {"16-byte short packet", datapkt(4, 3, text("ab"), 0), GDATA, 3, 4, 2, text("ab"), 0, 0},
      {"data checksum error", flipped, GCHKERR, 0, 0, 0, {}, 0, 0},
      {"count byte beyond the packet", withcount(0x41), GCHKERR, 0, 0, 0, {}, 0, 0},
      {"count byte 0", withcount(0), GCHKERR, 0, 0, 0, {}, 0, 0},
      {"size code 3", k3, GBADSIZE, 0, 0, 0, {}, 0, 0},
      {"size code 12", k12, GBADSIZE, 0, 0, 0, {}, 0, 0},
      {"nothing but noise", text("hello"), GTIMEOUT, 0, 0, 0, {}, 0, 0},
  };
  for (const ReadCase &c : cases) {
    PeerLine line;
    line.put(c.wire);
    unsigned char data[65] = {};
    int yyy = -1, xxx = -1, len = -1;
    int kind = grpack(&yyy, &xxx, &len, data, 0);
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(glink.stats.resyncs, c.resyncs) << c.name;
    EXPECT_EQ(glink.stats.badheaders, c.badheaders) << c.name;
    if (c.kind != GDATA && c.kind != GRR) continue;
    EXPECT_EQ(yyy, c.yyy) << c.name;
    EXPECT_EQ(xxx, c.xxx) << c.name;
    EXPECT_EQ(len, c.len) << c.name;
    EXPECT_EQ(Bytes(data, data + (len > 0 ? len : 0)), c.data) << c.name;
    EXPECT_EQ(gscan.count, 0) << c.name;
    EXPECT_FALSE(gscan.header) << c.name;
  }
}

TEST(GRpack, DamagedDataIsRescannedForAHiddenHeader) {
  PeerLine line;
  // A packet whose header was lost, read as the data of a header that
  // arrived just before it: the RR inside must still be found.
  Bytes payload = cat({Bytes(10, 'x'), {0x10, 0x09, 0x87, 0xAA, 0x23, 0x07}, Bytes(48, 'y')});
  Bytes pkt = datapkt(1, 0, payload);
  pkt[6 + 5] ^= 0x01;  // damage a byte before the hidden header
  line.put(pkt);
  unsigned char data[65];
  int yyy, xxx, len;
  EXPECT_EQ(grpack(&yyy, &xxx, &len, data, 0), GCHKERR);
  EXPECT_EQ(gscan.count, 64);
  EXPECT_EQ(grpack(&yyy, &xxx, &len, data, 0), GRR);
  EXPECT_EQ(yyy, 3);
  EXPECT_EQ(glink.stats.resyncs, 1);
}

TEST(GRpack, TimeOutLosesNothing) {
  PeerLine line;
  Bytes pkt = datapkt(2, 1, text("split across calls"));
  unsigned char data[65];
  int yyy, xxx, len;
  // Half a header: left waiting on the line for the next call.
  line.put(Bytes(pkt.begin(), pkt.begin() + 3));
  EXPECT_EQ(grpack(&yyy, &xxx, &len, data, 0), GTIMEOUT);
  EXPECT_FALSE(gscan.header);
  // The header and part of the data: the header stays found.
  line.put(Bytes(pkt.begin() + 3, pkt.begin() + 30));
  EXPECT_EQ(grpack(&yyy, &xxx, &len, data, 0), GTIMEOUT);
  EXPECT_TRUE(gscan.header);
  line.put(Bytes(pkt.begin() + 30, pkt.end()));
  ASSERT_EQ(grpack(&yyy, &xxx, &len, data, 0), GDATA);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(data), static_cast<size_t>(len)), "split across calls");
  EXPECT_EQ(xxx, 2);
  EXPECT_EQ(yyy, 1);
}

// The far end closes inside a packet: the part that came is dropped and
// the line reads as gone, where it kept the part and looked alive (the
// engine then found the same part at once on every pass, and spun).
TEST(GRpack, LineEndingInsideAPacketDropsThePart) {
  PeerLine line;
  Bytes pkt = datapkt(2, 1, text("cut off"));
  unsigned char data[65];
  int yyy, xxx, len;
  line.put(Bytes(pkt.begin(), pkt.begin() + 20));
  shutdown(line.peer, SHUT_WR);
  EXPECT_EQ(grpack(&yyy, &xxx, &len, data, 0), GTIMEOUT);
  EXPECT_FALSE(gscan.header);
  EXPECT_EQ(gscan.count, 0);
  EXPECT_TRUE(linegone());
}

TEST(GRpack, LogsBadSizeAndBadHeader) {
  PeerLine line;
  LogCapture log(2);
  line.put(cat({{0x10, 0x00, 0x00, 0x00, 0x00, 0x01}, {0x10, 0x03, 0x00, 0x00, 0x80, 0x83}}));
  unsigned char data[65];
  int yyy, xxx, len;
  EXPECT_EQ(grpack(&yyy, &xxx, &len, data, 0), GBADSIZE);
  EXPECT_TRUE(log.has("(2) *** bad pkt header ***"));
  EXPECT_TRUE(log.has("(0) grpack: Invalid packet size 128 (3)"));
}

}  // namespace
