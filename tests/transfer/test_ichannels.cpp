// The answering side's conversation with channels against a caller the
// test speaks for, packet by packet, over a socket pair.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "../proto/ibytes.h"
#include "line/serial.h"
#include "proto/ilink.h"
#include "proto/iproto.h"
#include "xferfixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes msg(const std::string &s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

struct Got {
  IHeader h;
  Bytes data;
};

class IChannels : public XferTest {
 protected:
  int fd = -1;
  IScan scan;
  int nextseq = 1;
  int lastrecv = 0;

  void put(int type, int local, const Bytes &data) {
    Bytes b = ipacketbytes(type, type == IACK || type == ISYNC ? 0 : nextseq, lastrecv, local, 0, data, true);
    if (type != IACK && type != ISYNC) nextseq = (nextseq + 1) % ISEQ;
    ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  // The next packet of the engine's other than an ACK.
  bool next(Got *out) {
    for (int waited = 0; waited < 10000; waited += 10) {
      IHeader h;
      unsigned char d[IMAXDATA];
      while (inext(scan, IMAXDATA, &h, d) == IS_PACKET) {
        if (h.type == IDATA || h.type == ISPOS || h.type == ICLOSE) lastrecv = h.seq;
        if (h.type == IACK) continue;
        *out = Got{h, Bytes(d, d + h.length)};
        return true;
      }
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      unsigned char buf[8192];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      ifeed(scan, buf, static_cast<size_t>(n));
    }
    return false;
  }
  // The engine's reply on our channel.
  void expectreply(int channel, const std::string &text) {
    Got g;
    ASSERT_TRUE(next(&g)) << "no reply " << text;
    EXPECT_EQ(g.h.type, IDATA);
    EXPECT_EQ(g.h.local, 0);
    EXPECT_EQ(g.h.remote, channel);
    EXPECT_EQ(g.data, msg(text));
  }
};

// We offer one channel.  A caller's file on channel 2 is refused for now
// ("SN9") and its data dropped up to its end, a request on channel 3
// likewise ("RN9"); the file that follows on channel 1 arrives whole.
TEST_F(IChannels, JobsBeyondTheChannelsOfferedAreRefusedForNow) {
  settings.ichannels = 1;
  settings.packettimeout = 2;
  curproto = *[] {
    const ProtocolDriver *p = protocols;
    while (p->letter != 'i') p++;
    return p;
  }();
  runstate.role = 0;
  signal(SIGPIPE, SIG_IGN);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  openlinefd(sv[0], "osprey", 38400, true);
  fd = sv[1];
  char end = 0;
  std::thread engine([&] { end = process(0); });

  put(ISYNC, 0, {0x04, 0x00, 0x10, 0x07});
  Got sync;
  ASSERT_TRUE(next(&sync));
  EXPECT_EQ(sync.h.type, ISYNC);
  EXPECT_EQ(sync.data, (Bytes{0x04, 0x00, 0x10, 0x01}));

  put(IDATA, 2, msg("S /tmp/a ~/refused kestrel - D.0 0644"));
  put(IDATA, 2, {'x', 'x', 'x'});
  put(IDATA, 2, {});
  expectreply(2, "SN9");
  put(IDATA, 3, msg("R ~/theirs /tmp/b kestrel -"));
  expectreply(3, "RN9");
  put(IDATA, 1, msg("S /tmp/c ~/taken kestrel - D.0 0644"));
  put(IDATA, 1, {'a', 'b', 'c'});
  put(IDATA, 1, {});
  expectreply(1, "SY");
  expectreply(1, "CY");
  // Our job may still be ending after its CY: the engine answers HN then,
  // and the caller asks again, as a caller does.
  for (int tries = 0;; tries++) {
    put(IDATA, 1, msg("H"));
    Got g;
    ASSERT_TRUE(next(&g)) << "no answer to H";
    EXPECT_EQ(g.h.remote, 1);
    if (g.data == msg("HY")) break;
    ASSERT_EQ(g.data, msg("HN"));
    ASSERT_LT(tries, 50);
    usleep(20000);
  }
  put(IDATA, 1, msg("HY"));
  put(ICLOSE, 0, {});
  Got last;
  ASSERT_TRUE(next(&last));
  EXPECT_EQ(last.h.type, ICLOSE);
  put(IACK, 0, {});
  engine.join();
  closeline();
  close(fd);

  EXPECT_EQ(end, 'J');
  EXPECT_EQ(readfile(pub + "/taken"), "abc");
  EXPECT_FALSE(exists(pub + "/refused"));
  EXPECT_TRUE(logged("(1) multiplex: no room for another job of kestrel's on channel 2: SN9"));
  EXPECT_TRUE(logged("(1) multiplex: no room for another job of kestrel's on channel 3: RN9"));
  if (HasFailure()) ADD_FAILURE() << logtext();
}

}  // namespace
