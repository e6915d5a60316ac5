// How the "i" link meets the line: acknowledgements of a stream of packets
// and the blocks its own packets go out in.  The test speaks for the far
// end of a socket pair.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "call/dcp.h"
#include "line/serial.h"
#include "proto/ilink.h"
#include "proto/ipacket.h"
#include "proto/iproto.h"
#include "ibytes.h"
#include "proto/protocol.h"
#include "support/settings.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes packet(int type, int seq, int ack, int local, int remote, const Bytes &data) {
  return ipacketbytes(type, seq, ack, local, remote, data);
}

Bytes msgbytes(const std::string &s) {
  Bytes b(s.size() + 1, 0);
  std::copy(s.begin(), s.end(), b.begin());
  return b;
}

// The engine is the caller on one end of a pair of the given socket type;
// the far end (fd) has sent its SYNC asking for `size`-byte packets and a
// window of 16, and the engine's SYNC has been read.
struct Far {
  int fd = -1;
  explicit Far(int type, int size) {
    resetsettings();
    settings.packettimeout = 2;
    runstate.role = 1;
    resetilink();
    int sv[2];
    if (socketpair(AF_UNIX, type, 0, sv) != 0) abort();
    openlinefd(sv[0], "test", 38400, true);
    fd = sv[1];
    put(packet(ISYNC, 0, 0, 0, 0, {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 16, 7}));
    if (iopenpk() != 0) abort();
    if (writes(5000, 1).size() != 1) abort();  // its SYNC
  }
  ~Far() {
    closeline();
    close(fd);
  }
  void put(const Bytes &b) const {
    if (write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) abort();
  }
  // The engine's writes as they arrive (on a stream socket, what one read
  // gets), until the line is quiet for quietms or `most` came; each cut
  // into packets.
  std::vector<std::vector<IHeader>> writes(int quietms, size_t most = 1000) const {
    std::vector<std::vector<IHeader>> got;
    IScan scan;
    struct pollfd p = {fd, POLLIN, 0};
    while (got.size() < most && poll(&p, 1, quietms) > 0) {
      unsigned char buf[65536];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      ifeed(scan, buf, static_cast<size_t>(n));
      std::vector<IHeader> w;
      IHeader h;
      unsigned char d[IMAXDATA];
      while (inext(scan, IMAXDATA, &h, d) == IS_PACKET) w.push_back(h);
      got.push_back(w);
    }
    return got;
  }
};

// A file's full packets go to the line together: the S command alone (a
// short packet goes at once), then its eight 64-byte packets with the
// empty end in one write; one write per packet before.
TEST(ILinkFlow, FullPacketsGoOutInOneWrite) {
  Far far(SOCK_SEQPACKET, 64);  // every write is one message there
  std::string file(8 * 64, 'x');
  ASSERT_EQ(iwrmsg("S a b c"), 0);
  ASSERT_EQ(isendpkt(file.data(), static_cast<uint16_t>(file.size())), 0);
  ASSERT_EQ(ieofpkt(), 0);
  std::vector<std::vector<IHeader>> got = far.writes(300);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].size(), 1u);
  EXPECT_EQ(got[0][0].length, 8);  // "S a b c" and its NUL
  ASSERT_EQ(got[1].size(), 9u);
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(got[1][static_cast<size_t>(i)].seq, i + 2);
    EXPECT_EQ(got[1][static_cast<size_t>(i)].length, i < 8 ? 64 : 0);
  }
}

// A stream of packets arriving one by one is acknowledged every half
// window (8) and the rest once, after the delay, while the engine waits;
// before, every read that emptied the input sent an ACK of its own.
TEST(ILinkFlow, PacketsArrivingOneByOneAreAcknowledgedByTheHalfWindow) {
  Far far(SOCK_STREAM, 1024);
  ilink.choices.ackdelayms = 500;  // far longer than the gaps below, even on a loaded machine
  const int count = 21;            // the S command and 20 packets of data
  std::thread sender([&] {
    for (int seq = 1; seq <= count; seq++) {
      Bytes d = seq == 1 ? msgbytes("S x y z") : Bytes(100, static_cast<uint8_t>(seq));
      far.put(packet(IDATA, seq, 0, 2, 0, d));
      usleep(3000);
    }
  });
  char msg[MSGBUF];
  ASSERT_EQ(irdmsg(msg), 0);
  EXPECT_STREQ(msg, "S x y z");
  char data[PKTBUF];
  for (int i = 0; i < count - 1; i++) {
    int16_t len = -1;
    ASSERT_EQ(igetpkt(data, &len), 0);
    ASSERT_EQ(len, 100);
    EXPECT_EQ(static_cast<uint8_t>(data[0]), i + 2);
  }
  sender.join();
  std::atomic<bool> pumping{true};
  std::thread pump([&] {
    while (pumping && ipump(50) == 0) {
    }
  });
  std::vector<int> acks;
  for (const auto &w : far.writes(1500))
    for (const IHeader &h : w)
      if (h.type == IACK) acks.push_back(h.ack);
  pumping = false;
  pump.join();
  EXPECT_EQ(acks, (std::vector<int>{8, 16, 21}));
}

}  // namespace
