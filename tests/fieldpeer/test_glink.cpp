// The field peer's g link against a scripted far end (the start-up as
// systems in the field run it, packet by packet) and against itself (a
// window of data both ways).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "glink.h"

using namespace fieldpeer;

namespace {
struct Pair {
  int fd[2] = {-1, -1};
  FILE *log = tmpfile();
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) close(f);
    if (log) fclose(log);
  }
};

// The next packet the peer wrote on fd, within ms.
bool nextpacket(int fd, GReader &r, GPacket *p, int ms) {
  long end = nowms() + ms;
  while (!r.next(p)) {
    struct pollfd pf = {fd, POLLIN, 0};
    long left = end - nowms();
    if (left <= 0 || poll(&pf, 1, static_cast<int>(left)) <= 0) return false;
    char b[256];
    ssize_t n = read(fd, b, sizeof b);
    if (n <= 0) return false;
    r.feed(b, static_cast<size_t>(n));
  }
  return true;
}

void put(int fd, const std::string &s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
}  // namespace

// INITA, INITB and INITC each go out and wait for the same kind; the
// first INITA received is thrown away and INITA is sent again after the
// interval; packets of another kind are ignored while waiting.
TEST(FieldPeerLink, StartupAnswersKindWithKind) {
  Pair pair;
  PeerLine line(pair.fd[0], pair.log);
  GSettings set;
  set.window = 2;
  set.initaseconds = 1;
  set.timeout = 2;
  set.dropfirstinita = true;
  GLink link(line, set);
  bool opened = false;
  long start = nowms();
  std::thread peer([&] { opened = link.open(); });
  GReader r;
  GPacket p;
  int far = pair.fd[1];
  ASSERT_TRUE(nextpacket(far, r, &p, 2000));
  EXPECT_EQ(p.kind, G_INITA);
  EXPECT_EQ(p.yyy, 2);
  put(far, gcontrol(G_INITA, 5));  // thrown away
  put(far, gcontrol(G_INITB, 1));  // thrown away with it, or ignored
  ASSERT_TRUE(nextpacket(far, r, &p, 3000));
  EXPECT_EQ(p.kind, G_INITA);      // the resend, after the interval
  EXPECT_GE(nowms() - start, 950);
  put(far, gcontrol(G_INITA, 5));
  ASSERT_TRUE(nextpacket(far, r, &p, 2000));
  EXPECT_EQ(p.kind, G_INITB);
  EXPECT_EQ(p.yyy, 1);
  put(far, gcontrol(G_INITC, 5));  // not what it waits for: ignored
  put(far, gcontrol(G_INITB, 0));  // asks for 32-byte packets
  ASSERT_TRUE(nextpacket(far, r, &p, 2000));
  EXPECT_EQ(p.kind, G_INITC);
  EXPECT_EQ(p.yyy, 2);
  put(far, gcontrol(G_INITC, 5));
  peer.join();
  EXPECT_TRUE(opened);
  EXPECT_EQ(link.inita_sent(), 2);
  EXPECT_EQ(link.size(), 32u);
}

// Two field peers open a link and move 40 packets each way through a
// window of 3, the last ones short.
TEST(FieldPeerLink, DataBothWaysThroughTheWindow) {
  Pair pair;
  PeerLine la(pair.fd[0], pair.log), lb(pair.fd[1], pair.log);
  GSettings set;
  set.timeout = 2;
  GLink a(la, set), b(lb, set);
  std::string sent, got;
  for (int i = 0; i < 40; i++) sent += std::string(i == 39 ? 17 : 64, static_cast<char>('A' + i % 26));
  std::thread tb([&] {
    if (!b.open()) return;
    std::string part;
    while (b.receive(&part) && !part.empty()) got += part;
    for (size_t at = 0; at < got.size(); at += 64) b.send(got.substr(at, 64));
    b.send("");
  });
  ASSERT_TRUE(a.open());
  for (size_t at = 0; at < sent.size(); at += 64) ASSERT_TRUE(a.send(sent.substr(at, 64)));
  ASSERT_TRUE(a.send(""));
  std::string back, part;
  while (a.receive(&part) && !part.empty()) back += part;
  tb.join();
  EXPECT_EQ(got, sent);
  EXPECT_EQ(back, sent);
}

// With acknowledgements held back, a sender that keeps to the window
// (window 2: two packets, then wait for RR) passes, and three packets in
// a row are written as one deviation.
TEST(FieldPeerLink, HeldAcknowledgementsShowAWindowOverrun) {
  Pair pair;
  PeerLine line(pair.fd[0], pair.log);
  GSettings set;
  set.window = 2;
  set.timeout = 2;
  set.ackdelayms = 200;
  GLink link(line, set);
  int far = pair.fd[1];
  put(far, gcontrol(G_INITA, 7) + gcontrol(G_INITB, 1) + gcontrol(G_INITC, 7));
  ASSERT_TRUE(link.open());
  GReader r;
  GPacket p;
  auto data = [&](int seq) { put(far, gdatapacket(seq, 0, std::string(1, static_cast<char>('0' + seq)), 64)); };
  std::string got, part;
  data(1);
  data(2);
  for (int i = 0; i < 2 && link.receive(&part); i++) got += part;
  // Nothing comes back until the held RR, which names the second packet.
  bool acked = false;
  while (!acked && nextpacket(far, r, &p, 50)) acked = p.kind == G_RR && p.yyy == 2;
  EXPECT_FALSE(acked);
  std::thread wait([&] { link.receive(&part); });  // lets the peer's wait run out
  while (!acked && nextpacket(far, r, &p, 2000)) acked = p.kind == G_RR && p.yyy == 2;
  EXPECT_TRUE(acked);
  data(3);
  wait.join();
  got += part;
  EXPECT_EQ(line.deviations(), 0);
  data(4);
  data(5);
  data(6);
  for (int i = 0; i < 3 && link.receive(&part); i++) got += part;
  EXPECT_EQ(got, "123456");
  EXPECT_EQ(line.deviations(), 1);
}
