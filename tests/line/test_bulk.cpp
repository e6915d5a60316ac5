// The bulk path of the port service (sreadsome, swritebulk) and the
// reliable mark of a line, over socket pairs.
#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "linetest.h"

namespace {
// A pattern whose every byte value occurs and whose period (251) does not
// divide any ring or block size, so that a dropped or doubled piece shows.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return s;
}
}  // namespace

using BulkTest = LineTest;

TEST_F(BulkTest, ReadTakesTheRingFirstThenWhatTheSystemHolds) {
  SocketPair sp;
  ASSERT_EQ(openlinefd(sp.releasea(), "pair", 9600, true), 0);
  ASSERT_TRUE(writeall(sp.b, "abcdef"));
  while (uartrxcount() < 6) swait(100);  // now in the ring
  ASSERT_TRUE(writeall(sp.b, "ghij"));   // still in the system
  char buf[64];
  std::string got;
  while (got.size() < 10) {
    long n = sreadsome(buf, sizeof buf, 2);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "abcdefghij");
  // At most `max` bytes, the rest left for the next read.
  ASSERT_TRUE(writeall(sp.b, "klmnop"));
  std::string rest;
  long n = sreadsome(buf, 4, 2);
  ASSERT_GT(n, 0);
  EXPECT_LE(n, 4);
  rest.append(buf, static_cast<size_t>(n));
  while (rest.size() < 6) {
    n = sreadsome(buf, sizeof buf, 2);
    ASSERT_GT(n, 0);
    rest.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(rest, "klmnop");
}

TEST_F(BulkTest, ReadTimesOutOnSilenceAndReportsAPeerThatLeft) {
  SocketPair sp;
  ASSERT_EQ(openlinefd(sp.releasea(), "pair", 9600, true), 0);
  char buf[16];
  EXPECT_EQ(sreadsome(buf, sizeof buf, 1), 0);  // silence: a time-out
  ASSERT_TRUE(writeall(sp.b, "xy"));
  close(sp.releaseb());
  // What came before the end is still delivered, then the end.
  std::string got;
  long n;
  while ((n = sreadsome(buf, sizeof buf, 5)) > 0) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got, "xy");
  EXPECT_EQ(n, -1);
}

TEST_F(BulkTest, LargeWritesArriveWholeAndAfterWhatWasQueuedBefore) {
  SocketPair sp;
  ASSERT_EQ(openlinefd(sp.releasea(), "pair", 9600, true), 0);
  // Four megabytes: far more than the socket buffers, so the writer must
  // wait for the slow reader many times.
  const std::string big = pattern(4u << 20);
  std::string received;
  std::thread reader([&] { received = readfor(sp.b, 3 + big.size(), 30000); });
  swrite("abc", 3);
  EXPECT_TRUE(swritebulk(big.data(), big.size()));
  reader.join();
  ASSERT_EQ(received.size(), 3 + big.size());
  EXPECT_EQ(received.substr(0, 3), "abc");
  EXPECT_TRUE(received.compare(3, big.size(), big) == 0);
}

TEST_F(BulkTest, WriteToAPeerThatLeftFailsAndCountsATransmitError) {
  SocketPair sp;
  ASSERT_EQ(openlinefd(sp.releasea(), "pair", 9600, true), 0);
  close(sp.releaseb());
  const std::string data = pattern(100000);
  EXPECT_FALSE(swritebulk(data.data(), data.size()));
  closeline();
  EXPECT_NE(logtext().find("Transmit errors:  1   \n"), std::string::npos);
}

TEST_F(BulkTest, OnlyNamedLinesAreReliable) {
  SocketPair sp;
  ASSERT_EQ(openlinefd(sp.releasea(), "pair", 9600, true), 0);
  EXPECT_FALSE(linereliable());  // a descriptor handed over: not by itself
  setreliable(true);
  EXPECT_TRUE(linereliable());
  closeline();
  // Every open starts from the line's own kind.
  openpty();
  EXPECT_FALSE(linereliable());
}

// Off TCP, bytes written with `more` are held and leave, in order, with the
// next write without it, a flush, any other write, any wait for input, the
// close, or once HOLDMAX would be passed.
TEST_F(BulkTest, BytesWithMoreAreHeldUntilSomethingElseHappens) {
  const struct {
    const char *name;
    void (*after)();
    std::string tail;  // what that step adds to the line
  } cases[] = {
      {"write without more", [] { swritebulk("!", 1); }, "!"},
      {"flush", [] { sflush(); }, ""},
      {"ring write", [] { swrite("r", 1); }, "r"},
      {"wait for input", [] { swait(10); }, ""},
      {"read", [] { char c; sread(&c, 1, 0); }, ""},
      {"close", [] { closeline(); }, ""},
  };
  for (const auto &c : cases) {
    SocketPair sp;
    ASSERT_EQ(openlinefd(sp.releasea(), "pair", 9600, true), 0);
    ASSERT_TRUE(swritebulk("ab", 2, true));
    ASSERT_TRUE(swritebulk("cd", 2, true));
    EXPECT_EQ(readquiet(sp.b, 50), "") << c.name;  // held
    c.after();
    EXPECT_EQ(readquiet(sp.b, 2000), "abcd" + c.tail) << c.name;
    if (lineopen()) closeline();
  }
  // More than HOLDMAX in all: what was held goes with the block that would
  // pass it, nothing lost or reordered.
  SocketPair sp;
  ASSERT_EQ(openlinefd(sp.releasea(), "pair", 9600, true), 0);
  std::string big = pattern(HOLDMAX - 10), more = pattern(100);
  std::string got;
  std::thread reader([&] { got = readfor(sp.b, big.size() + more.size(), 10000); });
  ASSERT_TRUE(swritebulk(big.data(), big.size(), true));
  ASSERT_TRUE(swritebulk(more.data(), more.size(), true));
  reader.join();
  EXPECT_EQ(got, big + more);
  closeline();
}

namespace {
long long msnow() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Write `data` to fd in pieces of `piece` bytes, `gapms` apart.
void trickle(int fd, const std::string &data, size_t piece, int gapms) {
  for (size_t at = 0; at < data.size(); at += piece) {
    if (at > 0) usleep(static_cast<useconds_t>(gapms) * 1000);
    if (!writeall(fd, data.substr(at, piece))) return;
  }
}
}  // namespace

// sreadfor on a socket: bytes that come in three pieces are taken in one
// call once the count is there; fewer when the time passes (what came is
// kept, nothing more is read than was asked as `max`); 0 on silence; -1
// once the peer left and nothing is left; with 0 ms one look only.
TEST_F(BulkTest, ReadForACountWaitsForItOrTheTime) {
  SocketPair sp;
  ASSERT_EQ(openlinefd(sp.releasea(), "pair", 9600, true), 0);
  std::thread writer([&] { trickle(sp.b, "abcdefghij", 4, 30); });
  char buf[64];
  long long t0 = msnow();
  long n = sreadfor(buf, sizeof buf, 10, 5000);
  writer.join();
  ASSERT_EQ(n, 10);
  EXPECT_EQ(std::string(buf, 10), "abcdefghij");
  EXPECT_LT(msnow() - t0, 3000);  // the count ended the wait, not the time

  ASSERT_TRUE(writeall(sp.b, "klmn"));
  t0 = msnow();
  n = sreadfor(buf, sizeof buf, 10, 300);
  EXPECT_GE(msnow() - t0, 250);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(buf, 4), "klmn");

  ASSERT_TRUE(writeall(sp.b, "opqrstuv"));
  usleep(50000);
  n = sreadfor(buf, 3, 10, 1000);  // `max` bounds the take; the count is cut to it
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string(buf, 3), "opq");
  n = sreadfor(buf, sizeof buf, 1, 0);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(std::string(buf, 5), "rstuv");
  EXPECT_EQ(sreadfor(buf, sizeof buf, 1, 0), 0);   // one look at an empty line
  EXPECT_EQ(sreadfor(buf, sizeof buf, 1, 100), 0);  // silence

  ASSERT_TRUE(writeall(sp.b, "w"));
  close(sp.releaseb());
  EXPECT_EQ(sreadfor(buf, sizeof buf, 5, 2000), 1);
  EXPECT_EQ(buf[0], 'w');
  EXPECT_EQ(sreadfor(buf, sizeof buf, 5, 2000), -1);
}

// On a terminal whose speed is set, bytes trickling in at that speed are
// taken in a few reads rather than one per arrival: the wait sleeps for the
// time the missing bytes take.  Then a burst far faster than the speed (a
// pseudo-terminal carries any rate): the assumed rate goes up at once, and
// never falls below the speed.
TEST_F(BulkTest, ReadForACountOnATerminalSleepsForTheBytesAtItsSpeed) {
  openpty();  // 9600 bit/s: 960 bytes a second
  const std::string data = pattern(480);
  // 4 bytes every 4 ms or so (a little faster than 9600 bit/s): 120 pieces.
  std::thread writer([&] { trickle(far(), data, 4, 4); });
  std::string got;
  char buf[1024];
  uint32_t reads0 = uartport().rxreads;
  long long t0 = msnow();
  while (got.size() < data.size()) {
    long n = sreadfor(buf, sizeof buf, data.size() - got.size(), 5000);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  EXPECT_EQ(got, data);
  EXPECT_LT(msnow() - t0, 4000);
  EXPECT_LE(uartport().rxreads - reads0, 30u) << "one read per piece would be 120";
  EXPECT_GE(uartport().rxpace, 960u);

  // 6 bytes, then 3000 after them all at once, while 1006 are waited for:
  // the first wait sleeps at most the time of 1000 bytes at 9600 bit/s,
  // and finds far more than it slept for: the assumed rate goes up.
  char big[8192];
  for (int round = 0; round < 2; round++) {
    const std::string burst = pattern(3006);
    ASSERT_TRUE(writeall(far(), burst.substr(0, 6)));
    std::thread rest([&] {
      usleep(20000);
      writeall(far(), burst.substr(6));
    });
    got.clear();
    t0 = msnow();
    long n = sreadfor(big, sizeof big, 1006, 5000);
    long long took = msnow() - t0;
    rest.join();
    ASSERT_GE(n, 1006);
    got.append(big, static_cast<size_t>(n));
    while (got.size() < burst.size() && (n = sreadfor(big, sizeof big, 1, 2000)) > 0)
      got.append(big, static_cast<size_t>(n));
    EXPECT_EQ(got, burst) << round;
    EXPECT_LT(took, 2500) << round;
    EXPECT_GT(uartport().rxpace, 960u * 5 / 4) << round;
  }
}
