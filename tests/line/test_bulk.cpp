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
