// The "g" window engine against a scripted peer: the test writes the
// peer's packets and reads back exactly what the engine sent.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>

#include "connect/modemconfig.h"
#include "proto/glink.h"
#include "proto/protocol.h"
#include "test_gline.h"

namespace {

// Control packets written out byte by byte, in the six-byte layout that ctlpkt builds with 9 as
// the second byte, so that each test can compare the engine's output byte for byte.
const Bytes CLOSE = {0x10, 0x09, 0xA2, 0xAA, 0x08, 0x09};
const Bytes RR1 = {0x10, 0x09, 0x89, 0xAA, 0x21, 0x0B};
const Bytes RJ0 = {0x10, 0x09, 0x9A, 0xAA, 0x10, 0x29};
const Bytes RJ1 = {0x10, 0x09, 0x99, 0xAA, 0x11, 0x2B};

// Open the link with a peer that offers `window`; forget the handshake.
void openlink(const PeerLine &line, int window) {
  // The peer's three INIT packets are queued before gopenpk runs, so the handshake finds each
  // answer already waiting. The take afterwards throws away the engine's own INIT packets, so
  // later takes hold only what the test itself caused.
  line.put(cat({ctlpkt(GINITA, window), ctlpkt(GINITB, 1), ctlpkt(GINITC, window)}));
  ASSERT_EQ(gopenpk(), 0);
  line.take();
}

// Sequence numbers of the data packets in what the engine wrote.
std::vector<int> dataseqs(const Bytes &wire) {
  // Control packets carry 9 in their second byte; every other packet is data. The sequence number
  // sits in bits 3 to 5 of the control byte, where datapkt puts it with seq << 3.
  std::vector<int> out;
  for (const Bytes &p : packets(wire))
    if (p[1] != 9) out.push_back((p[4] >> 3) & 7);
  return out;
}

TEST(GOpen, HandshakeBytesAndWindow) {
  struct Case {
    // A request of 0 and a request of 9 both leave the engine offering 7. A peer offering 0 still
    // ends with a window of 1, and recvmark is always window - 1.
    int request;  // the modem configuration's gwindowsize (0: no limit)
    int offered;  // the peer's INITA
    int own, window;
    Bytes inita, initc;
  } cases[] = {
      {0, 7, 7, 7, {0x10, 0x09, 0x6B, 0xAA, 0x3F, 0xF7}, {0x10, 0x09, 0x7B, 0xAA, 0x2F, 0xF7}},
      {0, 3, 7, 3, {0x10, 0x09, 0x6B, 0xAA, 0x3F, 0xF7}, {0x10, 0x09, 0x7F, 0xAA, 0x2B, 0xF7}},
      {4, 7, 4, 4, {0x10, 0x09, 0x6E, 0xAA, 0x3C, 0xF1}, {0x10, 0x09, 0x7E, 0xAA, 0x2C, 0xF1}},
      {9, 7, 7, 7, {0x10, 0x09, 0x6B, 0xAA, 0x3F, 0xF7}, {0x10, 0x09, 0x7B, 0xAA, 0x2F, 0xF7}},
      {7, 0, 7, 1, {0x10, 0x09, 0x6B, 0xAA, 0x3F, 0xF7}, {0x10, 0x09, 0x81, 0xAA, 0x29, 0x0B}},
  };
  for (const Case &c : cases) {
    PeerLine line;
    modemconfig.gwindowsize = static_cast<int16_t>(c.request);
    // Cleared first so the check below shows that gopenpk itself sets the block size to 64.
    blocksize = 0;
    line.put(cat({ctlpkt(GINITA, c.offered), ctlpkt(GINITB, 1), ctlpkt(GINITC, c.window)}));
    ASSERT_EQ(gopenpk(), 0);
    EXPECT_EQ(blocksize, 64);
    EXPECT_EQ(glink.ownwindow, c.own);
    EXPECT_EQ(glink.window, c.window);
    EXPECT_EQ(glink.recvmark, c.window - 1);
    Bytes initb = {0x10, 0x09, 0x79, 0xAA, 0x31, 0xEB};
    EXPECT_EQ(line.take(), cat({c.inita, initb, c.initc})) << c.request << "/" << c.offered;
    EXPECT_EQ(settings.porttimeout, 1);  // twice packettimeout less one
  }
}

TEST(GOpen, GivesUpAfterConsecutiveErrors) {
  PeerLine line;
  LogCapture log;
  settings.maximumerrors = 2;
  // Two RR packets where INIT packets are expected count as invalid types. With a limit of 2, the
  // second one ends the handshake.
  line.put(cat({RR1, RR1}));
  EXPECT_EQ(gopenpk(), -1);
  EXPECT_EQ(packets(line.take()).size(), 3u);  // INITA, sent again after each error
  EXPECT_EQ(currentcall.callstats.errors, 2);
  EXPECT_EQ(glink.stats.invalidtypes, 2);
  EXPECT_TRUE(log.has("gopenpk: Consecutive error limit of 2 exceeded, 2 total errors"));
}

TEST(GEngine, InOrderPacketIsDeliveredAndAcknowledged) {
  PeerLine line;
  openlink(line, 7);
  line.put(datapkt(1, 0, text("abc")));
  char buf[65];
  int16_t len = -1;
  ASSERT_EQ(ggetpkt(buf, &len), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "abc");
  // The acknowledgement goes out at once, during the same ggetpkt call that delivers the data.
  EXPECT_EQ(line.take(), RR1);
  EXPECT_EQ(currentcall.callstats.packets, 1);
  EXPECT_EQ(glink.recvmark, 7);  // window - 1, moved on by one
}

TEST(GEngine, DuplicateMakesOneRejectThenHoldsOff) {
  PeerLine line;
  openlink(line, 7);
  Bytes one = datapkt(1, 0, text("abc"));
  line.put(one);
  char buf[65];
  int16_t len;
  ASSERT_EQ(ggetpkt(buf, &len), 0);
  EXPECT_EQ(line.take(), RR1);
  // The first repeat draws one reject. The second draws nothing, yet both count as out of sequence
  // while only one NAK counts as sent.
  line.put(one);  // our RR was lost: the same packet again
  EXPECT_EQ(gmachine(0), -1);
  EXPECT_EQ(line.take(), RJ1);
  line.put(one);
  EXPECT_EQ(gmachine(0), -1);
  EXPECT_EQ(line.take(), Bytes());
  EXPECT_EQ(glink.stats.outofseq, 2);
  EXPECT_EQ(glink.stats.nakssent, 1);
}

TEST(GEngine, RejectRetiresThenResendsTheRestOldestFirst) {
  PeerLine line;
  openlink(line, 7);
  for (const char *s : {"one", "two", "three"}) ASSERT_EQ(gsendpkt(s, static_cast<uint16_t>(strlen(s))), 0);
  EXPECT_EQ(dataseqs(line.take()), (std::vector<int>{1, 2, 3}));
  // A reject naming packet 1 retires packet 1, which counts as one packet done. Packets 2 and 3 go
  // out again, oldest first, and the lower edge moves to 2.
  line.put(ctlpkt(GRJ, 1));
  EXPECT_EQ(gmachine(0), -1);
  Bytes wire = line.take();
  EXPECT_EQ(dataseqs(wire), (std::vector<int>{2, 3}));
  EXPECT_EQ(packets(wire)[0], datapkt(2, 0, text("two")));
  EXPECT_EQ(glink.outstanding, 2);
  EXPECT_EQ(glink.lower, 2);
  EXPECT_EQ(glink.stats.naksrec, 1);
  EXPECT_EQ(glink.stats.resent, 2);
  EXPECT_EQ(currentcall.callstats.packets, 1);
}

TEST(GEngine, AcknowledgementsRetirePackets) {
  struct Case {
    const char *name;
    Bytes in;
    int outstanding, lower;
    Bytes out;
    const char *logline;
  } cases[] = {
      {"RR 2", ctlpkt(GRR, 2), 1, 3, {}, nullptr},
      {"RR not outstanding", ctlpkt(GRR, 5), 3, 1, {}, "*** ACK for bad packet 5 (1 - 4)"},
      {"data carrying ack 2", datapkt(1, 2, text("x")), 1, 3, RR1, nullptr},
      {"RR with damaged checksum field", ctlpkt(GRR, 3, 0xAA85), 3, 1, RJ0, nullptr},
      {"damaged data", cat({datapkt(1, 3, text("x"))}), 3, 1, {}, nullptr},
  };
  // Byte 10 lies in the 64 data bytes that follow the 6-byte header, so flipping one bit there
  // breaks the data checksum. The engine answers with RJ0 and retires nothing.
  cases[4].in[10] ^= 0x20;
  cases[4].out = RJ0;
  for (const Case &c : cases) {
    PeerLine line;
    LogCapture log;
    openlink(line, 7);
    for (const char *s : {"a", "b", "c"}) ASSERT_EQ(gsendpkt(s, 1), 0);
    line.take();
    line.put(c.in);
    EXPECT_EQ(gmachine(0), -1) << c.name;
    EXPECT_EQ(glink.outstanding, c.outstanding) << c.name;
    EXPECT_EQ(glink.lower, c.lower) << c.name;
    EXPECT_EQ(line.take(), c.out) << c.name;
    if (c.logline) {
      EXPECT_TRUE(log.has(c.logline)) << c.name;
    }
  }
}

TEST(GEngine, OfferedWindowBoundsOutstandingPackets) {
  PeerLine line;
  openlink(line, 3);
  // This RR is read only once three packets are outstanding. It frees a slot, so the fourth send
  // goes out without exceeding the window.
  line.put(RR1);  // read only once the window is full
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(gsendpkt("x", 1), 0);
    EXPECT_LE(glink.outstanding, 3);
  }
  EXPECT_EQ(dataseqs(line.take()), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(glink.outstanding, 3);
}

TEST(GEngine, OldPacketIsSentAgainOnTimeOut) {
  PeerLine line;
  openlink(line, 7);
  ASSERT_EQ(gsendpkt("late", 4), 0);
  line.take();
  // Moving the send time 5 seconds back makes the next gmachine call find packet 1 timed out. The
  // resend counts as one error.
  glink.send[1].sent -= 5;  // sent long ago
  EXPECT_EQ(gmachine(0), -1);
  EXPECT_EQ(line.take(), datapkt(1, 0, text("late")));
  EXPECT_EQ(glink.stats.timeouts, 1);
  EXPECT_EQ(glink.stats.resent, 1);
  EXPECT_EQ(glink.errors, 1);
}

// With a window of 1, the second send must wait for an acknowledgement that never comes. The wait
// is expected to block rather than loop.
TEST(GEngine, FullWindowOnASilentLineWaitsWithoutSpinning) {
  PeerLine line;
  openlink(line, 1);
  settings.maximumerrors = 2;
  ASSERT_EQ(gsendpkt("a", 1), 0);
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(gsendpkt("b", 1), -1);  // two retransmissions, then the link closes
  getrusage(RUSAGE_SELF, &after);
  // Adds user and system time. Microsecond differences may be negative; they are divided by 1e6
  // and added to the seconds difference, so the sum still comes out right.
  double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
               ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
  EXPECT_LT(cpu, 0.3);  // the wait lasted over a second
  Bytes a = datapkt(1, 0, text("a"));
  // The first send, two resends before the error limit of 2 is reached, then the CLOSE that ends
  // the link.
  EXPECT_EQ(line.take(), cat({a, a, a, CLOSE}));
  EXPECT_EQ(glink.stats.resent, 2);
}

TEST(GEngine, ConsecutiveErrorLimitClosesTheLink) {
  PeerLine line;
  LogCapture log;
  openlink(line, 7);
  settings.maximumerrors = 3;
  // Each SRJ counts as an invalid type. The third one reaches the limit of 3, so gmachine returns
  // 1 and sends CLOSE.
  Bytes srj = ctlpkt(GSRJ, 0);
  line.put(cat({srj, srj, srj}));
  EXPECT_EQ(gmachine(0), 1);
  EXPECT_EQ(line.take(), CLOSE);
  EXPECT_EQ(glink.stats.invalidtypes, 3);
  EXPECT_EQ(currentcall.callstats.errors, 3);
  EXPECT_TRUE(log.has("gmachine: Consecutive error limit of 3 exceeded, 3 total errors"));
  EXPECT_TRUE(log.has("0 time outs, 0 port reinits, 0 out of seq pkts, 0 NAKs rec, 0 NAKs sent"));
  EXPECT_TRUE(log.has("3 invalid pkt types, 0 re-syncs, 0 bad pkt hdrs, 0 pkts resent"));
}

TEST(GEngine, CloseInMidTransferIsAnsweredAndFails) {
  PeerLine line;
  openlink(line, 7);
  // The peer closes right after one data packet. The second read fails, the engine answers with
  // its own CLOSE, and both packets count.
  line.put(cat({datapkt(1, 0, text("part")), CLOSE}));
  char buf[65];
  int16_t len;
  ASSERT_EQ(ggetpkt(buf, &len), 0);
  EXPECT_EQ(ggetpkt(buf, &len), -1);
  EXPECT_EQ(line.take(), cat({RR1, CLOSE}));
  EXPECT_EQ(currentcall.callstats.packets, 2);
}

TEST(GEngine, QuietPortIsReinitialised) {
  PeerLine line;
  openlink(line, 7);
  // Five quiet seconds trigger a port reinit, which sets lastactivity back to the present.
  glink.lastactivity = time(nullptr) - 5;
  EXPECT_EQ(gmachine(0), -1);
  EXPECT_EQ(glink.stats.portreinits, 1);
  EXPECT_GE(glink.lastactivity, time(nullptr) - 1);
}

TEST(GClose, SendsCloseUntilAnswered) {
  PeerLine line;
  openlink(line, 7);
  // The peer's CLOSE is queued in advance, so gclosepk finds its answer and succeeds. The engine's
  // output holds two CLOSE packets.
  line.put(CLOSE);
  EXPECT_EQ(gclosepk(), 0);
  EXPECT_EQ(line.take(), cat({CLOSE, CLOSE}));
}

TEST(GMessages, SplitIntoPackets) {
  struct Case {
    size_t chars;
    std::vector<int> lengths;  // meaningful bytes per packet
  } cases[] = {
      {0, {1}}, {1, {2}}, {63, {64}}, {64, {64, 1}}, {65, {64, 2}}, {130, {64, 64, 3}},
  };
  for (const Case &c : cases) {
    PeerLine line;
    openlink(line, 7);
    std::string msg(c.chars, 'm');
    ASSERT_EQ(gwrmsg(msg.c_str()), 0);
    std::vector<int> lengths;
    // In the short layout (flag 0x40), the first data byte holds 64 minus the payload length. For
    // example, the empty message sends only its NUL, so p[6] is 63 and the length is 1.
    for (const Bytes &p : packets(line.take())) lengths.push_back((p[4] & 0x40) ? 64 - p[6] : 64);
    EXPECT_EQ(lengths, c.lengths) << c.chars;
  }
}

TEST(GMessages, ReadJoinsPacketsUpToTheFirstNul) {
  struct Case {
    // A message ends at the first NUL; whatever follows it in the same packet is ignored.
    const char *name;
    std::vector<Bytes> payloads;  // one per data packet
    std::string want;
  } cases[] = {
      {"two packets", {Bytes(64, 'a'), cat({text("bc"), {0}})}, std::string(64, 'a') + "bc"},
      // A full packet whose NUL is followed by other bytes than NUL.
      {"padded full packet", {cat({text("HY"), {0}, Bytes(61, 'x')})}, "HY"},
      {"padded short packet", {cat({text("SY"), {0}, text("junk")})}, "SY"},
      {"padding after a full first packet",
       {Bytes(64, 'q'), cat({text("r"), {0}, Bytes(62, 0x7f)})},
       std::string(64, 'q') + "r"},
      {"empty message", {Bytes{0}}, ""},
  };
  for (const Case &c : cases) {
    PeerLine line;
    openlink(line, 7);
    Bytes wire;
    // Sequence numbers start at 1, which is where the receiving side expects the first packet
    // after openlink.
    for (size_t i = 0; i < c.payloads.size(); i++)
      wire = cat({wire, datapkt(static_cast<int>(i + 1), 0, c.payloads[i])});
    line.put(wire);
    char msg[MSGBUF];
    ASSERT_EQ(grdmsg(msg), 0) << c.name;
    EXPECT_EQ(std::string(msg), c.want) << c.name;
  }
}

TEST(GMessages, OverlongMessageIsReadWholeAndTheNextOneFollows) {
  PeerLine line;
  LogCapture log;
  openlink(line, 7);
  // 5 x 64 + 2 = 322 characters, then "SY".
  Bytes longer;
  // 5 x 64 + 2 = 322 characters. Only the first 255 are kept, and the following "SY" must still
  // arrive as its own message.
  for (int i = 0; i < 5; i++) longer = cat({longer, datapkt(1 + i, 0, Bytes(64, 'z'))});
  longer = cat({longer, datapkt(6, 0, cat({text("zz"), {0}})), datapkt(7, 0, cat({text("SY"), {0}}))});
  line.put(longer);
  char msg[MSGBUF];
  EXPECT_EQ(grdmsg(msg), MSGTOOLONG);
  EXPECT_EQ(std::string(msg), std::string(255, 'z'));
  EXPECT_TRUE(log.has("grdmsg: Message of 322 characters discarded (longer than 255)"));
  ASSERT_EQ(grdmsg(msg), 0);
  EXPECT_STREQ(msg, "SY");
}

TEST(GMessages, MessageWithoutEndIsGivenUpAfterTheLimit) {
  PeerLine line;
  LogCapture log;
  openlink(line, 7);
  // 65 full packets without a NUL: 4160 characters, over 4096.
  Bytes endless;
  // (1 + i) % 8 runs the sequence 1 to 7, then 0, so every one of the 65 packets is in order. 65 x
  // 64 = 4160 characters.
  for (int i = 0; i < 65; i++) endless = cat({endless, datapkt((1 + i) % 8, 0, Bytes(64, 'e'))});
  line.put(endless);
  char msg[MSGBUF];
  EXPECT_EQ(grdmsg(msg), -1);
  EXPECT_TRUE(log.has("grdmsg: No end of message after 4160 characters"));
}

TEST(GOpen, EveryLinkStartsAfresh) {
  PeerLine line;
  openlink(line, 7);
  // What a link that ended in mid-packet leaves behind.
  glink.lastprogress = glink.lastactivity = 12345;
  glink.errors = 3;
  gscan.count = 3;
  gscan.buf[0] = 0x10;
  gscan.buf[1] = 0x09;
  gscan.buf[2] = 0x6B;
  line.put(cat({ctlpkt(GINITA, 7), ctlpkt(GINITB, 1), ctlpkt(GINITC, 7)}));
  ASSERT_EQ(gopenpk(), 0);
  EXPECT_EQ(glink.lastprogress, 0);
  EXPECT_EQ(glink.lastactivity, 0);
  EXPECT_EQ(glink.errors, 0);
  EXPECT_EQ(glink.stats.resyncs, 0) << "no half header of the old link was scanned";
  EXPECT_EQ(glink.stats.badheaders, 0);
}

TEST(GEof, SendsAnEmptyShortPacket) {
  PeerLine line;
  openlink(line, 7);
  ASSERT_EQ(geofpkt(), 0);
  // An empty short packet: its first byte, 64 minus a payload of 0, says that none of the 64 bytes
  // carry data.
  Bytes empty(64, 0);
  empty[0] = 0x40;
  EXPECT_EQ(line.take(), cat({{0x10, 0x02, 0x0F, 0xCF, 0xC8, 0x0A}, empty}));
}

TEST(ProtocolTable, RowsInOrder) {
  // Rows are looked up by index, so their order is checked here along with the g row's functions.
  ASSERT_EQ(protocols[0].letter, 'g');
  EXPECT_EQ(protocols[0].getpkt, &ggetpkt);
  EXPECT_EQ(protocols[0].sendpkt, &gsendpkt);
  EXPECT_EQ(protocols[0].openpk, &gopenpk);
  EXPECT_EQ(protocols[0].closepk, &gclosepk);
  EXPECT_EQ(protocols[0].rdmsg, &grdmsg);
  EXPECT_EQ(protocols[0].wrmsg, &gwrmsg);
  EXPECT_EQ(protocols[0].eofpkt, &geofpkt);
  EXPECT_EQ(protocols[0].filepkt, &gfilepkt);
  EXPECT_EQ(protocols[1].letter, 'f');
  // t and e follow (test_streamproto.cpp), then i, offered only where a
  // neighbour's systems line asks for it, then the end row.
  EXPECT_EQ(protocols[2].letter, 't');
  EXPECT_EQ(protocols[3].letter, 'e');
  EXPECT_EQ(protocols[4].letter, 'i');
  EXPECT_EQ(protocols[5].letter, '\0');
}

}  // namespace
