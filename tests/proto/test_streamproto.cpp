// The t and e protocols' operations, one engine against a peer played by
// the test on the other end of a socket pair.  Every expected text on the
// wire is built by hand from the framing: t commands padded with NULs to
// a multiple of 512, t blocks behind a 4-byte big-endian length, e
// commands ended by one NUL, e files behind a 20-byte decimal size.
#include <gtest/gtest.h>

#include "connect/logcapture.h"
#include "fixtures/ptypair.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "line/serial.h"
#include "proto/eproto.h"
#include "proto/iproto.h"
#include "proto/protocol.h"
#include "proto/tproto.h"
#include "support/settings.h"

namespace {
std::string nuls(size_t n) { return std::string(n, '\0'); }
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// The engine on one end of a socket pair.  A SOCK_SEQPACKET pair keeps the
// edges of each write, so a test can see how the engine cut its output.
class StreamLine : public ::testing::Test {
 protected:
  int peer = -1;
  LogCapture logcap{4};

  void open(int type) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, type, 0, sv), 0);
    ASSERT_EQ(openlinefd(sv[0], "test", 9600, true), 0);
    setreliable(true);
    peer = sv[1];
  }
  void SetUp() override {
    resetsettings();
    settings.packettimeout = 1;
    open(SOCK_STREAM);
    resettlink();
    resetelink();
    sendsize = -1;
  }
  void TearDown() override {
    closeline();
    if (peer >= 0) close(peer);
  }
  void reopenpackets() {
    closeline();
    close(peer);
    open(SOCK_SEQPACKET);
  }
  void put(const std::string &s) {
    ASSERT_EQ(write(peer, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  std::string sent() { return readquiet(peer, 0); }
  // Each write of the engine as one string (SOCK_SEQPACKET only).
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    static char buf[1 << 17];
    for (;;) {
      struct pollfd p = {peer, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      ssize_t n = read(peer, buf, sizeof buf);
      if (n <= 0) break;
      out.emplace_back(buf, static_cast<size_t>(n));
    }
    return out;
  }
  bool logged(const std::string &text) { return logcap.has(text); }
};

using TLine = StreamLine;
using ELine = StreamLine;

// Everything tgetpkt/egetpkt deliver until the end of the file.
std::string getfile(int (*getpkt)(char *, int16_t *), int *rc) {
  std::string out;
  static char buf[PKTBUF];
  for (;;) {
    int16_t len = -1;
    *rc = getpkt(buf, &len);
    if (*rc != 0 || len == 0) return out;
    EXPECT_GT(len, 0);
    EXPECT_LE(len, PKTBUF);
    out.append(buf, static_cast<size_t>(len));
  }
}
}  // namespace

// ---- the table ----

TEST(StreamTable, RowsOfferAndLineKinds) {
  EXPECT_EQ(protocols[2].letter, 't');
  EXPECT_EQ(protocols[2].getpkt, &tgetpkt);
  EXPECT_EQ(protocols[2].wrmsg, &twrmsg);
  EXPECT_EQ(protocols[3].letter, 'e');
  EXPECT_EQ(protocols[3].sendpkt, &esendpkt);
  EXPECT_EQ(protocols[3].rdmsg, &erdmsg);
  EXPECT_EQ(protocols[4].letter, 'i');
  EXPECT_EQ(protocols[4].openpk, &iopenpk);
  EXPECT_EQ(protocols[5].letter, '\0');
  // i only for a neighbour whose systems line lists it, on any line.
  EXPECT_EQ(protocoloffer(false, ""), "gf");
  EXPECT_EQ(protocoloffer(true, "tg"), "gfte");
  EXPECT_EQ(protocoloffer(false, "ig"), "gfi");
  EXPECT_EQ(protocoloffer(true, "itg"), "gftei");
  EXPECT_TRUE(protocolknown('i'));
  EXPECT_FALSE(protocolknown('x'));
  EXPECT_FALSE(protocolknown('\0'));
  struct Case {
    char letter;
    bool plain, reliable;
  } cases[] = {{'g', true, true}, {'f', true, true}, {'t', false, true}, {'e', false, true}};
  for (const Case &c : cases) {
    EXPECT_EQ(protocolfits(c.letter, false), c.plain) << c.letter;
    EXPECT_EQ(protocolfits(c.letter, true), c.reliable) << c.letter;
  }
}

TEST_F(TLine, OpenSetsTheBlockSizeAndForgetsABlockUnderWay) {
  put(bytes({0, 0, 0, 5}) + "ab");
  char buf[PKTBUF];
  int16_t len;
  ASSERT_EQ(tgetpkt(buf, &len), 0);
  EXPECT_EQ(tlink.remaining, 3u);
  blocksize = 0;
  EXPECT_EQ(topenpk(), 0);
  EXPECT_EQ(blocksize, 1024);
  EXPECT_EQ(tlink.remaining, 0u);
  EXPECT_EQ(eopenpk(), 0);
  EXPECT_EQ(blocksize, 16384);
}

// ---- t commands ----

TEST_F(TLine, CommandsArePaddedToTheNextMultipleOf512) {
  struct Case {
    size_t length;
    size_t wire;
  } cases[] = {{0, 512}, {2, 512}, {511, 512}, {512, 1024}, {513, 1024}, {1023, 1024}, {1024, 1536}};
  reopenpackets();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'S');
    ASSERT_EQ(twrmsg(text.c_str()), 0);
    std::vector<std::string> w = writes();
    ASSERT_EQ(w.size(), 1u);  // one write
    EXPECT_EQ(w[0], text + nuls(c.wire - c.length));
  }
  EXPECT_EQ(twrmsg(std::string(TCMDMAX + 1, 'S').c_str()), -1);
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(logged("twrmsg: command of 8192 characters is too long"));
}

TEST_F(TLine, CommandIsTheTextBeforeTheFirstNulOfItsLastBlock) {
  // 511 bytes fill one block with its NUL; 512 and 513 need a second one.
  // Bytes after the NUL in the padding are not part of the command.
  struct Case {
    size_t length;
    std::string wire;
  } cases[] = {
      {511, std::string(511, 'a') + nuls(1)},
      {512, std::string(512, 'b') + nuls(512)},
      {513, std::string(513, 'c') + nuls(1) + std::string(510, 'x')},
      {2, "SY" + nuls(1) + std::string(509, '?')},
  };
  std::string all;
  for (const Case &c : cases) all += c.wire;
  put(all + "HY" + nuls(510));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    std::string text;
    ASSERT_EQ(treadcommand(text), 0);
    EXPECT_EQ(text.size(), c.length);
    EXPECT_EQ(text, c.wire.substr(0, c.length));
  }
  char msg[MSGBUF];
  ASSERT_EQ(trdmsg(msg), 0);
  EXPECT_STREQ(msg, "HY");
}

TEST_F(TLine, CommandArrivingInPiecesIsJoined) {
  std::string wire = "S a b c" + nuls(505) + std::string(300, 'n');
  std::thread late([&] {
    put(wire.substr(0, 100));
    poll(nullptr, 0, 50);
    put(wire.substr(100, 412));
  });
  char msg[MSGBUF];
  EXPECT_EQ(trdmsg(msg), 0);
  late.join();
  EXPECT_STREQ(msg, "S a b c");
}

TEST_F(TLine, OverLongCommandIsReadToItsEndAndRefused) {
  std::string longer(MSGBUF, 'L');  // one more than the buffer holds with its NUL
  put(longer + nuls(256) + "CY" + nuls(510));
  char msg[MSGBUF];
  EXPECT_EQ(trdmsg(msg), MSGTOOLONG);
  EXPECT_EQ(std::string(msg), std::string(MSGBUF - 1, 'L'));
  EXPECT_TRUE(logged("trdmsg: command of 256 characters is too long"));
  ASSERT_EQ(trdmsg(msg), 0);  // the next command is intact
  EXPECT_STREQ(msg, "CY");
  // No NUL within TCMDMAX bytes: given up on.
  put(std::string(TCMDMAX + 1 + 511, 'z'));
  EXPECT_EQ(trdmsg(msg), -1);
  EXPECT_TRUE(logged("trdmsg: no end of command within 8191 bytes"));
}

TEST_F(TLine, CommandTimeoutAndLostLine) {
  char msg[MSGBUF];
  put("SY" + nuls(100));  // a block that never completes
  EXPECT_EQ(trdmsg(msg), -1);
  EXPECT_TRUE(logged("(0) trdmsg: Timeout after 1 seconds"));
  close(peer);
  peer = -1;
  EXPECT_EQ(trdmsg(msg), -1);
  EXPECT_TRUE(logged("(0) trdmsg: Connection lost"));
}

// ---- t files ----

TEST_F(TLine, BlocksAreOneWriteOfLengthAndData) {
  reopenpackets();
  const std::string k1(1024, 'k');
  EXPECT_EQ(tsendpkt("A", 1), 0);
  EXPECT_EQ(tsendpkt(k1.data(), 1024), 0);
  std::string k1025 = k1 + "Z";
  EXPECT_EQ(tsendpkt(k1025.data(), 1025), 0);  // more than a block: two blocks
  std::string v300(300, '\xff');
  EXPECT_EQ(tsendpkt(v300.data(), 300), 0);
  EXPECT_EQ(teofpkt(), 0);
  // On a line that is not TCP the driver holds a file's blocks back and
  // they leave with the end, in one write (TCP does the same with MSG_MORE).
  std::vector<std::string> expect = {
      bytes({0, 0, 0, 1}) + "A" + bytes({0, 0, 4, 0}) + k1 + bytes({0, 0, 4, 0}) + k1 +
      bytes({0, 0, 0, 1}) + "Z" + bytes({0, 0, 1, 0x2c}) + v300 + bytes({0, 0, 0, 0}),
  };
  EXPECT_EQ(writes(), expect);
  EXPECT_EQ(tsendpkt("", 0), -1);  // would end the file
  EXPECT_TRUE(writes().empty());
}

TEST_F(TLine, ReceiverTakesWhatHasArrivedAcrossBlocks) {
  // Three blocks and the end in one piece: one getpkt returns all the data.
  put(bytes({0, 0, 0, 3}) + "abc" + bytes({0, 0, 0, 2}) + "de" + bytes({0, 0, 4, 0}) +
      std::string(1024, 'f') + nuls(4) + "HY" + nuls(510));
  poll(nullptr, 0, 20);
  char buf[PKTBUF];
  int16_t len = -1;
  ASSERT_EQ(tgetpkt(buf, &len), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "abcde" + std::string(1024, 'f'));
  ASSERT_EQ(tgetpkt(buf, &len), 0);
  EXPECT_EQ(len, 0);
  char msg[MSGBUF];
  ASSERT_EQ(trdmsg(msg), 0);  // bytes after the file are kept for the command
  EXPECT_STREQ(msg, "HY");
}

TEST_F(TLine, FilesOfBoundarySizesRoundTrip) {
  for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 40000u}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) data[i] = static_cast<char>(i * 13 + 1);
    // Our own sender's output, fed back to our receiver.
    for (size_t at = 0; at < size; at += 1024) {
      size_t n = std::min<size_t>(1024, size - at);
      ASSERT_EQ(tsendpkt(data.data() + at, static_cast<uint16_t>(n)), 0);
    }
    ASSERT_EQ(teofpkt(), 0);
    std::string wire = readquiet(peer, 20);
    EXPECT_EQ(wire.size(), size + 4 * ((size + 1023) / 1024) + 4);
    put(wire);
    int rc;
    EXPECT_TRUE(getfile(tgetpkt, &rc) == data);
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(TLine, BadBlockTimeoutAndLostLineFail) {
  char buf[PKTBUF];
  int16_t len;
  put(bytes({0, 0, 4, 1}) + std::string(1025, 'q'));
  EXPECT_EQ(tgetpkt(buf, &len), -1);
  EXPECT_TRUE(logged("(0) tgetpkt: Bad block length 1025"));
  resettlink();
  readquiet(peer, 0);
  (void)sreadsome(buf, sizeof buf, 0);  // drop the rest of the bad block
  put(bytes({0, 0, 0, 9}) + "part");
  int rc;
  EXPECT_EQ(getfile(tgetpkt, &rc), "part");
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(logged("(0) tgetpkt: Timeout after 1 seconds"));
  put("more");
  close(peer);
  peer = -1;
  EXPECT_EQ(getfile(tgetpkt, &rc), "more");
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(logged("(0) tgetpkt: Connection lost"));
}

// ---- e ----

TEST(ESizeField, DigitsThenOnlyNuls) {
  auto field = [](const std::string &s) { return s + std::string(ESIZEFIELD - s.size(), '\0'); };
  struct Case {
    std::string field;
    int64_t size;
  } cases[] = {
      {field("0"), 0},
      {field("1024"), 1024},
      {field("16777216"), 16777216},
      {field("999999999999999999"), 999999999999999999LL},
      {field("1234567890123456789"), -1},  // 19 digits: more than we take
      {std::string(20, '7'), -1},          // no NUL at all
      {field(""), -1},                     // no digit
      {field("12a"), -1},
      {field("12 "), -1},
      {field(" 12"), -1},
      {field("-1"), -1},
      {field("12") .replace(5, 1, "9"), -1},  // a digit after the padding began
  };
  for (const Case &c : cases) EXPECT_EQ(esizefield(c.field.data()), c.size) << c.field.c_str();
}

TEST_F(ELine, CommandsEndWithOneNul) {
  reopenpackets();
  ASSERT_EQ(ewrmsg("S a b c"), 0);
  ASSERT_EQ(ewrmsg(""), 0);
  std::vector<std::string> expect = {std::string("S a b c\0", 8), nuls(1)};
  EXPECT_EQ(writes(), expect);
  EXPECT_EQ(ewrmsg(std::string(EMSGMAX + 1, 'x').c_str()), -1);
  EXPECT_TRUE(writes().empty());
}

TEST_F(ELine, CommandsAreSplitAtEachNul) {
  put(std::string("SY\0CY\0", 6) + std::string(MSGBUF, 'L') + nuls(1) + std::string("H", 1));
  char msg[MSGBUF];
  ASSERT_EQ(erdmsg(msg), 0);
  EXPECT_STREQ(msg, "SY");
  ASSERT_EQ(erdmsg(msg), 0);
  EXPECT_STREQ(msg, "CY");
  EXPECT_EQ(erdmsg(msg), MSGTOOLONG);  // too long for the buffer: read to its NUL, refused
  EXPECT_EQ(std::string(msg), std::string(MSGBUF - 1, 'L'));
  EXPECT_TRUE(logged("erdmsg: command of 256 characters is too long"));
  std::thread late([&] {
    poll(nullptr, 0, 50);
    put(std::string("Y\0", 2));
  });
  ASSERT_EQ(erdmsg(msg), 0);  // "H" and, later, "Y" and the NUL
  late.join();
  EXPECT_STREQ(msg, "HY");
  EXPECT_EQ(erdmsg(msg), -1);
  EXPECT_TRUE(logged("(0) erdmsg: Timeout after 1 seconds"));
}

TEST_F(ELine, FileIsItsSizeThenExactlyItsData) {
  reopenpackets();
  sendsize = 5;
  efilepkt();
  ASSERT_EQ(esendpkt("abc", 3), 0);
  ASSERT_EQ(esendpkt("de", 2), 0);
  ASSERT_EQ(eeofpkt(), 0);
  // The size first, then the data as it was handed over; on a line that is
  // not TCP they leave together at the end of the file.
  std::vector<std::string> expect = {"5" + nuls(19) + "abcde"};
  EXPECT_EQ(writes(), expect);
  // An empty file is its size alone, sent by eofpkt.
  sendsize = 0;
  efilepkt();
  ASSERT_EQ(eeofpkt(), 0);
  expect = {"0" + nuls(19)};
  EXPECT_EQ(writes(), expect);
}

TEST_F(ELine, FileThatChangesSizeOrHasNoneFails) {
  sendsize = 2;
  efilepkt();
  EXPECT_EQ(esendpkt("abc", 3), -1);
  EXPECT_TRUE(logged("esendpkt: file grew past the 2 bytes announced"));
  sendsize = 5;
  efilepkt();
  ASSERT_EQ(esendpkt("abc", 3), 0);
  EXPECT_EQ(eeofpkt(), -1);
  EXPECT_TRUE(logged("eeofpkt: file ended after 3 of the 5 bytes announced"));
  sendsize = -1;
  efilepkt();
  EXPECT_EQ(esendpkt("abc", 3), -1);
  EXPECT_TRUE(logged("esendpkt: size of the file unknown"));
}

TEST_F(ELine, ReceiverStopsAtTheAnnouncedSize) {
  // The file, then the next command in the same piece: the data ends at
  // the size and the command is read intact.
  put("7" + nuls(19) + "1234567" + std::string("CY\0", 3));
  poll(nullptr, 0, 20);
  int rc;
  efilepkt();
  EXPECT_EQ(getfile(egetpkt, &rc), "1234567");
  EXPECT_EQ(rc, 0);
  char msg[MSGBUF];
  ASSERT_EQ(erdmsg(msg), 0);
  EXPECT_STREQ(msg, "CY");
  // An empty file, then one read straight from the line in pieces.
  put("0" + nuls(19));
  efilepkt();
  EXPECT_EQ(getfile(egetpkt, &rc), "");
  EXPECT_EQ(rc, 0);
  std::string big(100000, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i % 251);
  std::thread writer([&] { writeall(peer, "100000" + nuls(14) + big + std::string("HY\0", 3)); });
  efilepkt();
  EXPECT_TRUE(getfile(egetpkt, &rc) == big);
  EXPECT_EQ(rc, 0);
  writer.join();
  ASSERT_EQ(erdmsg(msg), 0);
  EXPECT_STREQ(msg, "HY");
}

TEST_F(ELine, BadSizeTimeoutAndLostLineFail) {
  char buf[PKTBUF];
  int16_t len;
  put("12x" + nuls(17));
  efilepkt();
  EXPECT_EQ(egetpkt(buf, &len), -1);
  EXPECT_TRUE(logged("(0) egetpkt: Bad size field \"12x\""));
  resetelink();
  put("10" + nuls(18) + "abc");
  int rc;
  efilepkt();
  EXPECT_EQ(getfile(egetpkt, &rc), "abc");
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(logged("(0) egetpkt: Timeout after 1 seconds"));
  put("de");
  close(peer);
  peer = -1;
  EXPECT_EQ(getfile(egetpkt, &rc), "de");
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(logged("(0) egetpkt: Connection lost"));
}
