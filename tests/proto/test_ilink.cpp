// The "i" link and its operations against a scripted peer: the test speaks
// for the far end of a socket pair, the engine runs in a thread of its own.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "call/dcp.h"
#include "connect/currentcall.h"
#include "connect/logcapture.h"
#include "line/serial.h"
#include "ibytes.h"
#include "proto/ilink.h"
#include "proto/ipacket.h"
#include "proto/iproto.h"
#include "proto/protocol.h"
#include "support/settings.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Got {
  IHeader h;
  Bytes data;
};

// The far end.  The engine is the caller, so the peer's packets carry
// caller bit 0.
struct IPeer {
  int fd = -1;
  IScan scan;
  int nextseq = 1;
  int lastrecv = 0;

  IPeer() {
    resetsettings();
    settings.packettimeout = 1;
    runstate.role = 1;
    resetilink();
    ilink.choices = IChoices();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    openlinefd(sv[0], "test", 38400, true);
    fd = sv[1];
  }
  ~IPeer() {
    closeline();
    close(fd);
  }
  void put(const Bytes &b) const {
    if (write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) abort();
  }
  static Bytes packet(int type, int seq, int ack, int local, int remote, const Bytes &data,
                      bool caller = false) {
    return ipacketbytes(type, seq, ack, local, remote, data, caller);
  }
  Bytes sync(const Bytes &d) const { return packet(ISYNC, 0, 0, 0, 0, d); }
  // A sequenced packet of ours, numbered in turn.
  Bytes seqpkt(int type, int local, int remote, const Bytes &data) {
    Bytes b = packet(type, nextseq, lastrecv, local, remote, data);
    nextseq = (nextseq + 1) % ISEQ;
    return b;
  }
  Bytes ack() const { return packet(IACK, 0, lastrecv, 0, 0, {}); }
  Bytes nak(int seq) const { return packet(INAK, seq, lastrecv, 0, 0, {}); }

  // Packets the engine sent, until `done` says enough or ms pass.
  std::vector<Got> read(int ms, const std::function<bool(const std::vector<Got> &)> &done) {
    std::vector<Got> got;
    for (int waited = 0; waited < ms && !done(got); waited += 10) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      unsigned char buf[8192];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      ifeed(scan, buf, static_cast<size_t>(n));
      IHeader h;
      unsigned char d[IMAXDATA];
      while (inext(scan, IMAXDATA, &h, d) == IS_PACKET) {
        got.push_back({h, Bytes(d, d + h.length)});
        if (h.type == IDATA || h.type == ISPOS || h.type == ICLOSE) lastrecv = h.seq;
      }
    }
    return got;
  }
  std::vector<Got> readcount(size_t n, int ms = 10000) {
    return read(ms, [n](const std::vector<Got> &g) { return g.size() >= n; });
  }
};

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes msgbytes(const std::string &s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// Our SYNC, byte for byte: 1024 bytes, window 16, 7 channels, from the caller.
TEST(ILink, StartsWithSyncAndTakesAThreeByteSync) {
  IPeer peer;
  // 16-byte packets, window 1, no channel count: 1 channel.
  peer.put(peer.sync({0x00, 0x10, 0x01}));
  ASSERT_EQ(iopenpk(), 0);
  std::vector<Got> got = peer.readcount(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].h.type, ISYNC);
  EXPECT_TRUE(got[0].h.caller);
  EXPECT_EQ(got[0].data, (Bytes{0x04, 0x00, 0x10, 0x07}));
  EXPECT_EQ(ilink.peerpacket, 16);
  EXPECT_EQ(ilink.peerwindow, 1);
  EXPECT_EQ(ilink.peerchannels, 1);
  EXPECT_EQ(blocksize, 16);
}

// Window 1: a 40-byte file goes as 16 + 16 + 8 bytes, one packet at a time,
// each only after the one before was acknowledged; then the empty end.
TEST(ILink, WindowOfOneWaitsForEachAck) {
  IPeer peer;
  peer.put(peer.sync({0x00, 0x10, 0x01}));
  ASSERT_EQ(iopenpk(), 0);
  peer.readcount(1);  // its SYNC
  std::atomic<int> result{1};
  std::string file(40, 'a');
  for (int i = 0; i < 40; i++) file[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
  std::thread engine([&] {
    int r = iwrmsg("S a b c");
    if (r == 0) r = isendpkt(file.data(), 40);
    if (r == 0) r = ieofpkt();
    result = r;
  });
  std::string carried;
  std::vector<int> seqs;
  for (int i = 0; i < 5; i++) {
    std::vector<Got> got = peer.readcount(1);
    ASSERT_EQ(got.size(), 1u) << i;
    // Nothing more until acknowledged.
    EXPECT_TRUE(peer.read(300, [](const std::vector<Got> &g) { return !g.empty(); }).empty()) << i;
    EXPECT_EQ(got[0].h.local, 1);
    EXPECT_EQ(got[0].h.remote, 0);
    seqs.push_back(got[0].h.seq);
    if (i > 0) carried.append(got[0].data.begin(), got[0].data.end());
    if (i == 0) {
      EXPECT_EQ(got[0].data, msgbytes("S a b c"));
    }
    if (i == 4) {
      EXPECT_TRUE(got[0].data.empty());
    }
    peer.put(peer.ack());
  }
  engine.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(carried, file);
  EXPECT_EQ(seqs, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(ILink, RepeatedSyncIsAnsweredWithOurs) {
  IPeer peer;
  peer.put(peer.sync({0x04, 0x00, 0x10, 0x07}));
  ASSERT_EQ(iopenpk(), 0);
  peer.readcount(1);
  // Our SYNC was lost: the peer repeats its own, then sends a command.
  peer.put(peer.sync({0x04, 0x00, 0x10, 0x07}));
  peer.put(peer.seqpkt(IDATA, 2, 0, msgbytes("HY")));
  char msg[MSGBUF];
  ASSERT_EQ(irdmsg(msg), 0);
  EXPECT_STREQ(msg, "HY");
  std::vector<Got> got = peer.read(2000, [](const std::vector<Got> &g) {
    for (const Got &x : g)
      if (x.h.type == ISYNC) return true;
    return false;
  });
  bool synced = false;
  for (const Got &x : got) synced = synced || (x.h.type == ISYNC && x.data == Bytes{0x04, 0x00, 0x10, 0x07});
  EXPECT_TRUE(synced);
}

// Our SYNC goes again every packet time-out while no SYNC comes, at most 6
// times; then the start-up fails.
TEST(ILink, SyncRepeatedThenGivenUp) {
  IPeer peer;
  LogCapture log(1);
  EXPECT_NE(iopenpk(), 0);
  std::vector<Got> got = peer.read(1000, [](const std::vector<Got> &) { return false; });
  EXPECT_EQ(got.size(), 6u);
  for (const Got &x : got) EXPECT_EQ(x.h.type, ISYNC);
  EXPECT_TRUE(log.has("no SYNC from the peer"));
}

// A damaged packet between two good ones: one NAK naming it, and the
// three come up in order once it is sent again.  A packet with our own
// caller bit (an echo) is dropped.
TEST(ILink, NakOnlyTheDamagedPacket) {
  IPeer peer;
  peer.put(peer.sync({0x04, 0x00, 0x10, 0x07}));
  ASSERT_EQ(iopenpk(), 0);
  peer.readcount(1);
  Bytes p1 = peer.seqpkt(IDATA, 2, 0, msgbytes("S x y z"));
  Bytes p2 = peer.seqpkt(IDATA, 2, 0, text("hello"));
  Bytes p3 = peer.seqpkt(IDATA, 2, 0, {});
  Bytes bad2 = p2;
  bad2[8] ^= 0x20;  // a data byte: the CRC fails
  Bytes echo = IPeer::packet(IDATA, 9, 0, 1, 0, msgbytes("echo"), true);
  peer.put(p1);
  peer.put(echo);
  peer.put(bad2);
  peer.put(p3);
  char msg[MSGBUF];
  ASSERT_EQ(irdmsg(msg), 0);
  EXPECT_STREQ(msg, "S x y z");
  std::vector<Got> got = peer.read(3000, [](const std::vector<Got> &g) {
    for (const Got &x : g)
      if (x.h.type == INAK) return true;
    return false;
  });
  int naks = 0;
  for (const Got &x : got)
    if (x.h.type == INAK) {
      naks++;
      EXPECT_EQ(x.h.seq, 2);
    }
  EXPECT_EQ(naks, 1);
  peer.put(p2);
  char data[PKTBUF];
  int16_t len = -1;
  ASSERT_EQ(igetpkt(data, &len), 0);
  EXPECT_EQ(std::string(data, static_cast<size_t>(len)), "hello");
  ASSERT_EQ(igetpkt(data, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(ilink.stats.echoes, 1u);
  EXPECT_EQ(ilink.stats.naksent, 1u);
}

// The limits: a peer that keeps asking for the same packet, and one that
// never acknowledges, each end the call after 6 sendings of the packet.
TEST(ILink, NakStormAndSilentPeerEndAtSixTries) {
  for (bool storm : {true, false}) {
    IPeer peer;
    LogCapture log(1);
    peer.put(peer.sync({0x04, 0x00, 0x10, 0x07}));
    ASSERT_EQ(iopenpk(), 0);
    peer.readcount(1);
    std::atomic<int> result{1};
    std::thread engine([&] {
      char msg[MSGBUF];
      result = iwrmsg("S a b c") == 0 ? irdmsg(msg) : -2;
    });
    int copies = 0;
    for (int round = 0; round < 12 && result == 1; round++) {
      std::vector<Got> got = peer.read(storm ? 300 : 1500, [](const std::vector<Got> &g) { return !g.empty(); });
      for (const Got &x : got)
        if (x.h.type == IDATA && x.h.seq == 1) copies++;
      if (storm) {
        peer.lastrecv = 0;  // it never got it intact
        peer.put(peer.nak(1));
      }
    }
    engine.join();
    EXPECT_EQ(result, -1) << storm;
    EXPECT_EQ(copies, 6) << storm;
    EXPECT_TRUE(log.has("sent 6 times without an acknowledgement")) << storm;
  }
}

// Errors beyond the limit (10 here) end the call: 15 bad headers with a
// good packet after each (one forgiven per ten good); with ten good
// packets after each, every error is forgiven and the call goes on.
TEST(ILink, ErrorLimitWithForgiveness) {
  for (bool spread : {false, true}) {
    IPeer peer;
    ilink.choices.errorlimit = 10;
    peer.put(peer.sync({0x04, 0x00, 0x10, 0x07}));
    ASSERT_EQ(iopenpk(), 0);
    peer.readcount(1);
    Bytes garbage = peer.packet(IACK, 0, 0, 0, 0, {});
    garbage[5] ^= 1;  // a bad header
    Bytes stream;
    for (int i = 0; i < 15; i++) {
      stream.insert(stream.end(), garbage.begin(), garbage.end());
      // Good packets between keep each bad header an error of its own.
      for (int k = 0; k < (spread ? 10 : 1); k++) {
        Bytes a = peer.ack();
        stream.insert(stream.end(), a.begin(), a.end());
      }
    }
    Bytes m = peer.seqpkt(IDATA, 2, 0, msgbytes("HY"));
    stream.insert(stream.end(), m.begin(), m.end());
    peer.put(stream);
    char msg[MSGBUF];
    EXPECT_EQ(irdmsg(msg), spread ? 0 : -1) << spread;
  }
}

// A peer's refusal of our file, and a restart: after SN the empty packet
// ends the file; after SY 0x10 an SPOS of 16 comes first.  On the other
// side, after our SN the peer's early data is dropped up to its empty
// packet, and after our SY 0x3 only bytes from 3 on come up.
TEST(IOps, RefusalAndRestartOnAChannel) {
  IPeer peer;
  peer.put(peer.sync({0x04, 0x00, 0x10, 0x07}));
  ASSERT_EQ(iopenpk(), 0);
  peer.readcount(1);
  char msg[MSGBUF];
  // Ours refused.
  ASSERT_EQ(iwrmsg("S a b c"), 0);
  peer.readcount(1);
  peer.put(peer.seqpkt(IDATA, 0, 1, msgbytes("SN2")));
  ASSERT_EQ(irdmsg(msg), 0);
  std::vector<Got> got = peer.read(2000, [](const std::vector<Got> &g) {
    for (const Got &x : g)
      if (x.h.type == IDATA) return true;
    return false;
  });
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(got.back().data.empty());
  EXPECT_EQ(got.back().h.local, 1);
  // Ours restarted.
  ASSERT_EQ(iwrmsg("S d e f"), 0);
  peer.readcount(1);
  peer.put(peer.seqpkt(IDATA, 0, 1, msgbytes("SY 0x10")));
  ASSERT_EQ(irdmsg(msg), 0);
  got = peer.read(2000, [](const std::vector<Got> &g) {
    for (const Got &x : g)
      if (x.h.type == ISPOS) return true;
    return false;
  });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().h.type, ISPOS);
  EXPECT_EQ(got.back().data, (Bytes{0, 0, 0, 0x10}));
  // The peer's file, sent right behind its S, refused.
  peer.put(peer.seqpkt(IDATA, 3, 0, msgbytes("S g h i")));
  peer.put(peer.seqpkt(IDATA, 3, 0, text("unwanted")));
  peer.put(peer.seqpkt(IDATA, 3, 0, {}));
  peer.put(peer.seqpkt(IDATA, 3, 0, msgbytes("S j k l")));
  peer.put(peer.seqpkt(IDATA, 3, 0, text("abcdefgh")));
  peer.put(peer.seqpkt(IDATA, 3, 0, {}));
  ASSERT_EQ(irdmsg(msg), 0);
  EXPECT_STREQ(msg, "S g h i");
  ASSERT_EQ(iwrmsg("SN2"), 0);
  ASSERT_EQ(irdmsg(msg), 0);
  EXPECT_STREQ(msg, "S j k l");
  ASSERT_EQ(iwrmsg("SY 0x3"), 0);
  char data[PKTBUF];
  int16_t len = -1;
  ASSERT_EQ(igetpkt(data, &len), 0);
  EXPECT_EQ(std::string(data, static_cast<size_t>(len)), "defgh");
  ASSERT_EQ(igetpkt(data, &len), 0);
  EXPECT_EQ(len, 0);
  // Our replies went on the peer's channel 3.
  got = peer.readcount(2, 3000);
  int replies = 0;
  for (const Got &x : got)
    if (x.h.type == IDATA) {
      EXPECT_EQ(x.h.local, 0);
      EXPECT_EQ(x.h.remote, 3);
      replies++;
    }
  EXPECT_GE(replies, 1);
}

// A packet sent again says in its ack field where this side is now: the
// ack it first carried may, once the peer's numbers have gone round,
// stand for packets of the peer's that never came.
TEST(ILink, ResentPacketCarriesTheCurrentAck) {
  IPeer peer;
  peer.put(peer.sync({0x04, 0x00, 0x10, 0x07}));
  ASSERT_EQ(iopenpk(), 0);
  peer.readcount(1);
  ASSERT_EQ(iwrmsg("S a b c"), 0);
  std::vector<Got> got = peer.readcount(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].h.ack, 0);
  // The peer's packets do not acknowledge ours (ack 0).
  peer.put(IPeer::packet(IDATA, 1, 0, 2, 0, msgbytes("S x y z")));
  peer.put(IPeer::packet(IDATA, 2, 0, 2, 0, text("ab")));
  char msg[MSGBUF];
  ASSERT_EQ(irdmsg(msg), 0);
  for (int i = 0; i < 20 && ilink.lastrecv != 2; i++) ipump(50);
  ASSERT_EQ(ilink.lastrecv, 2);
  peer.put(IPeer::packet(INAK, 1, 0, 0, 0, {}));
  for (int i = 0; i < 20 && ilink.stats.resent == 0; i++) ipump(50);
  got = peer.read(3000, [](const std::vector<Got> &g) {
    for (const Got &x : g)
      if (x.h.type == IDATA && x.h.seq == 1) return true;
    return false;
  });
  bool resent = false;
  for (const Got &x : got)
    if (x.h.type == IDATA && x.h.seq == 1) {
      resent = true;
      EXPECT_EQ(x.h.ack, 2);
      EXPECT_EQ(x.data, msgbytes("S a b c"));
    }
  EXPECT_TRUE(resent);
}

// A file's data follows its S at once, before any reply; the reply is
// read between blocks when it has come.  A refusal or restart that comes
// after the empty packet went asks for nothing more: no second empty
// packet, no SPOS.
TEST(IOps, DataBehindTheOfferAndLateReplies) {
  IPeer peer;
  peer.put(peer.sync({0x04, 0x00, 0x10, 0x07}));
  ASSERT_EQ(iopenpk(), 0);
  peer.readcount(1);
  char msg[MSGBUF];
  auto polled = [&msg]() {
    for (int i = 0; i < 200; i++) {
      int r = ipollmsg(msg);
      if (r != 0) return r;
      ipump(10);
    }
    return 0;
  };
  ASSERT_EQ(iwrmsg("S a b c"), 0);
  EXPECT_EQ(ipollmsg(msg), 0);
  ASSERT_EQ(isendpkt("abc", 3), 0);
  ASSERT_EQ(ieofpkt(), 0);
  std::vector<Got> got = peer.readcount(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].data, msgbytes("S a b c"));
  EXPECT_EQ(got[1].data, text("abc"));
  EXPECT_TRUE(got[2].data.empty());
  for (const Got &x : got) EXPECT_EQ(x.h.local * 8 + x.h.remote, 1 * 8 + 0);
  peer.put(peer.seqpkt(IDATA, 0, 1, msgbytes("SN4")));
  ASSERT_EQ(polled(), 1);
  EXPECT_STREQ(msg, "SN4");
  // The next offer, restarted at 0x10 while its data goes.
  ASSERT_EQ(iwrmsg("S d e f"), 0);
  ASSERT_EQ(isendpkt("0123", 4), 0);
  peer.put(peer.seqpkt(IDATA, 0, 1, msgbytes("SY 0x10")));
  ASSERT_EQ(polled(), 1);
  EXPECT_STREQ(msg, "SY 0x10");
  ASSERT_EQ(ieofpkt(), 0);
  // Then one whose SY 0x2 comes after its end.
  ASSERT_EQ(iwrmsg("S g h i"), 0);
  ASSERT_EQ(isendpkt("xyz", 3), 0);
  ASSERT_EQ(ieofpkt(), 0);
  peer.put(peer.seqpkt(IDATA, 0, 1, msgbytes("SY 0x2")));
  ASSERT_EQ(irdmsg(msg), 0);
  EXPECT_STREQ(msg, "SY 0x2");
  ASSERT_EQ(iwrmsg("X end"), 0);
  // What went after the first file: no empty packet for the SN4, the
  // second file's data, SPOS 16 and its empty packet, the third file
  // without an SPOS, and the last command.
  std::vector<std::string> seen;
  got = peer.read(3000, [](const std::vector<Got> &g) {
    return !g.empty() && g.back().data == msgbytes("X end");
  });
  for (const Got &x : got) {
    if (x.h.type == ISPOS) seen.push_back("SPOS " + std::to_string(x.data.back()));
    if (x.h.type == IDATA) seen.push_back(x.data.empty() ? "<end>" : std::string(x.data.begin(), x.data.end()));
  }
  std::vector<std::string> want = {std::string("S d e f") + '\0', "0123", "SPOS 16", "<end>",
                                   std::string("S g h i") + '\0', "xyz", "<end>", std::string("X end") + '\0'};
  EXPECT_EQ(seen, want);
}

// The end of a call: our final HY is damaged on its way.  The engine does
// not leave after its CLOSE: it sends the HY again when the peer asks, and
// leaves once the peer's CLOSE came and its own were acknowledged, with an
// ACK of the peer's CLOSE so the peer can leave too.
TEST(ILink, ClosingWaitsForTheLastPacketsToArrive) {
  IPeer peer;
  LogCapture log(1);
  resetcurrentcall();
  peer.put(peer.sync({0x04, 0x00, 0x10, 0x07}));
  ASSERT_EQ(iopenpk(), 0);
  peer.readcount(1);
  ASSERT_EQ(iwrmsg("HY"), 0);
  currentcall.hungup = true;
  std::atomic<bool> closed{false};
  std::thread engine([&] {
    iclosepk();
    closed = true;
  });
  std::vector<Got> got = peer.readcount(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].h.type, IDATA);
  EXPECT_EQ(got[1].h.type, ICLOSE);
  peer.lastrecv = 0;  // the HY came damaged, its CLOSE was held
  peer.put(peer.nak(1));
  got = peer.readcount(1, 3000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].h.type, IDATA);
  EXPECT_EQ(got[0].h.seq, 1);
  EXPECT_EQ(got[0].data, msgbytes("HY"));
  EXPECT_FALSE(closed);
  peer.lastrecv = 2;
  peer.put(peer.seqpkt(ICLOSE, 0, 0, {}));
  // The engine's ACK of our CLOSE (it may have left before we look).
  got = peer.read(3000, [](const std::vector<Got> &g) { return !g.empty() && g.back().h.type == IACK; });
  engine.join();
  EXPECT_TRUE(closed);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().h.type, IACK);
  EXPECT_EQ(got.back().h.ack, 1);
  EXPECT_FALSE(log.has("without the peer's last acknowledgement"));
  resetcurrentcall();
}

}  // namespace
