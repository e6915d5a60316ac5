// The serial port service over real pseudo-terminals and socket pairs.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "fixtures/temptree.h"
#include "linetest.h"
#include "support/breaksig.h"

namespace {
double realnow() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
}  // namespace

using SreadTest = LineTest;

TEST_F(SreadTest, TakesExactlyWantedAndReturnsWaitingCount) {
  openpty();
  ASSERT_TRUE(writeall(far(), "abcdefg"));
  swait(1000);
  // Wait until all seven are in (they may arrive in pieces).
  while (uartrxcount() < 7) swait(100);
  char buf[16] = "##########";
  EXPECT_EQ(sread(buf, 3, 0), 7);
  EXPECT_EQ(std::string(buf, 4), "abc#");
  EXPECT_EQ(sread(buf, 4, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "defg");
  EXPECT_EQ(sread(buf, 1, 0), 0);
}

TEST_F(SreadTest, ZeroTimeoutLooksOnceAndLeavesBufferAlone) {
  openpty();
  ASSERT_TRUE(writeall(far(), "xy"));
  while (uartrxcount() < 2) swait(100);
  char buf[4] = "###";
  // A time-out of 0 with too few bytes: the count, buffer untouched.
  EXPECT_EQ(sread(buf, 3, 0), 2);
  EXPECT_EQ(std::string(buf, 3), "###");
  // wanted 0 returns the count at once and copies nothing.
  EXPECT_EQ(sread(buf, 0, 5), 2);
  EXPECT_EQ(std::string(buf, 3), "###");
}

TEST_F(SreadTest, TimeoutEndsAtTheCalendarSecond) {
  openpty();
  char buf[4];
  for (uint16_t timeout : {1, 2}) {
    double t0 = realnow();
    time_t start = static_cast<time_t>(t0);
    EXPECT_EQ(sread(buf, 1, timeout), 0);
    // Gives up once the clock has advanced `timeout` whole seconds, not
    // before, and without waiting on past it.
    EXPECT_GE(static_cast<time_t>(realnow()), start + timeout);
    EXPECT_LT(realnow() - t0, timeout + 0.5);
  }
}

TEST_F(SreadTest, WakesAsSoonAsEnoughBytesWait) {
  openpty();
  int fd = far();
  std::thread writer([fd] {
    usleep(100000);
    writeall(fd, "12");
    usleep(100000);
    writeall(fd, "345");
  });
  char buf[8] = {};
  double t0 = realnow();
  EXPECT_GE(sread(buf, 5, 20), 5);
  EXPECT_LT(realnow() - t0, 5.0);
  EXPECT_EQ(std::string(buf, 5), "12345");
  writer.join();
}

TEST_F(SreadTest, BreakSignalEndsTheWait) {
  openpty();
  EXPECT_EXIT(
      {
        installbreak([] { _exit(100); });
        pthread_t self = pthread_self();
        std::thread kicker([self] {
          usleep(200000);
          pthread_kill(self, SIGINT);
        });
        kicker.detach();
        char buf[2];
        sread(buf, 1, 30);
        _exit(1);
      },
      ::testing::ExitedWithCode(100), "");
}

TEST_F(SreadTest, SwaitReportsArrivalWithoutTakingIt) {
  openpty();
  EXPECT_EQ(swait(50), 0);
  int fd = far();
  std::thread writer([fd] {
    usleep(50000);
    writeall(fd, "Q");
  });
  EXPECT_EQ(swait(5000), 1);
  writer.join();
  char c = 0;
  EXPECT_EQ(sread(&c, 1, 0), 1);
  EXPECT_EQ(c, 'Q');
}

using SwriteTest = LineTest;

TEST_F(SwriteTest, BytesReachTheOtherSideBeforeReturn) {
  openpty();
  std::string big(3000, 'z');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&] { got = readfor(far(), big.size(), 5000); });
  for (size_t at = 0; at < big.size(); at += 64) {
    uint16_t n = static_cast<uint16_t>(big.size() - at < 64 ? big.size() - at : 64);
    EXPECT_EQ(swrite(big.data() + at, n), n);
  }
  reader.join();
  EXPECT_EQ(got, big);
  EXPECT_TRUE(sdrain(1000));
}

TEST_F(SwriteTest, EightBitDataPassesUntouchedWithoutFlowControl) {
  openpty();
  std::string all;
  for (int i = 0; i < 256; i++) all += static_cast<char>(i);
  ASSERT_EQ(swrite(all.data(), 256), 256);
  EXPECT_EQ(readfor(far(), 256, 2000), all);
  ASSERT_TRUE(writeall(far(), all));
  char buf[256];
  ASSERT_GE(sread(buf, 256, 3), 256);
  EXPECT_EQ(std::string(buf, 256), all);
}

TEST_F(SwriteTest, WorksOverASocketPair) {
  SocketPair sp;
  ASSERT_EQ(openlinefd(sp.releasea(), "pair", 2400, false), 0);
  EXPECT_EQ(swrite("hello", 5), 5);
  EXPECT_EQ(readfor(sp.b, 5, 2000), "hello");
  ASSERT_TRUE(writeall(sp.b, "back"));
  char buf[4];
  EXPECT_GE(sread(buf, 4, 2), 4);
  EXPECT_EQ(std::string(buf, 4), "back");
  EXPECT_EQ(getspeed(), 2400);
}

TEST_F(SwriteTest, ClosedPeerMakesASilentLine) {
  SocketPair sp;
  ASSERT_EQ(openlinefd(sp.releasea(), "pair", 2400, true), 0);
  ASSERT_TRUE(writeall(sp.b, "ab"));
  close(sp.releaseb());
  char buf[4];
  // What arrived before the end is still there; then nothing more.
  EXPECT_GE(sread(buf, 2, 1), 2);
  EXPECT_EQ(sread(buf, 1, 1), 0);
  EXPECT_EQ(swrite("lost", 4), 4);  // goes nowhere, does not kill us
  EXPECT_EQ(swait(20), 0);
  closeline();
  EXPECT_NE(logtext().find("Transmit errors:  1   \n"), std::string::npos);
}

using ServiceTest = LineTest;

TEST_F(ServiceTest, HangupDropsDtrOnlyAfterTraffic) {
  openpty();
  hangup();  // the used flag starts set
  hangup();
  EXPECT_EQ(count("hangup: Dropped DTR"), 1u);
  swrite("x", 1);
  hangup();
  EXPECT_EQ(count("hangup: Dropped DTR"), 2u);
}

// Only a reliable socket (or pipe) is quick: no DTR cycle at its hang-up.
// A terminal keeps the pauses even when marked reliable.
TEST_F(ServiceTest, OnlyReliableSocketsAreQuickAndSkipTheDtrCycle) {
  const struct {
    const char *name;
    bool socket, reliable, quick;
  } cases[] = {
      {"reliable socket", true, true, true},
      {"socket not marked", true, false, false},
      {"terminal marked reliable", false, true, false},
      {"terminal", false, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair sp;
    PtyPair pty;
    if (c.socket) {
      ASSERT_EQ(openlinefd(sp.releasea(), "sock", 9600, true), 0);
    } else {
      ASSERT_EQ(openlinefd(pty.releaseslave(), pty.slavepath.c_str(), 9600, true), 0);
    }
    setreliable(c.reliable);
    EXPECT_EQ(linequick(), c.quick);
    size_t before = count("hangup: Dropped DTR");
    swrite("x", 1);
    hangup();
    EXPECT_EQ(count("hangup: Dropped DTR"), before + (c.quick ? 0 : 1));
    closeline();
  }
}

TEST_F(ServiceTest, CloselineReportsCountersInOrder) {
  logstate.debuglevel = 3;
  openpty();
  closeline();
  EXPECT_FALSE(lineopen());
  EXPECT_NE(logtext().find("(3) Buffer overflows: 0   \n"
                           "(3) Receive overruns: 0   \n"
                           "(3) Break characters: 0   \n"
                           "(3) Framing errors:   0   \n"
                           "(3) Parity errors:    0   \n"
                           "(3) Transmit errors:  0   \n"
                           "(3) DSR errors:       0   \n"
                           "(3) CTS errors:       0   \n"),
            std::string::npos);
}

TEST_F(ServiceTest, CloselineOnClosedPortIsFatal) {
  EXPECT_EXIT(closeline(), ::testing::ExitedWithCode(69), "");
}

TEST_F(ServiceTest, OpenOnAnOpenLineClosesItFirst) {
  openpty();
  SocketPair sp;
  ASSERT_EQ(openlinefd(sp.releasea(), "second", 1200, true), 0);
  EXPECT_EQ(count("Buffer overflows:"), 1u);
  // The first line's descriptor was closed: its master sees the hang-up.
  char c;
  EXPECT_LE(read(far(), &c, 1), 0);
}

TEST_F(ServiceTest, ModemStatusChangeLoggedOnce) {
  logstate.debuglevel = 4;
  openpty(false);
  char buf[2];
  sread(buf, 1, 0);
  sread(buf, 1, 0);
  swrite("a", 1);
  // DCD, DSR and CTS present on a line without modem control lines.
  EXPECT_EQ(count("sread: Modem status changed to 0xb0"), 1u);
  EXPECT_EQ(count("Modem status changed"), 1u);
}

TEST_F(ServiceTest, SpeedAndFlowSwitches) {
  openpty();
  EXPECT_EQ(getspeed(), 9600);
  setflow(true);
  EXPECT_EQ(uartport().flow, 'E');
  EXPECT_EQ(getspeed(), 9600);
  setspeed(2400);
  EXPECT_EQ(getspeed(), 2400);
  EXPECT_EQ(uartport().flow, 'D');  // a speed change turns flow control off
}

using LineDataLog = LineTest;

TEST_F(LineDataLog, MarkersOnlyWhenTheDirectionChanges) {
  TempTree tree;
  tree.write("spool/LineData.Log", "old content that must go");
  tree.enter("spool");
  openpty();
  swrite("abc", 3);
  swrite("de", 2);
  ASSERT_TRUE(writeall(far(), "wxyz"));
  char buf[4];
  ASSERT_GE(sread(buf, 2, 2), 2);
  ASSERT_GE(sread(buf, 2, 2), 2);
  swrite("!", 1);
  closeline();
  EXPECT_EQ(tree.read("spool/LineData.Log"), std::string("\nWrite: abcde\nRead:  wxyz\nWrite: !"));
}

TEST_F(LineDataLog, NotCreatedWhenAbsentAndRestartsAfterReopen) {
  TempTree tree;
  tree.enter("spool");
  openpty();
  swrite("abc", 3);
  closeline();
  EXPECT_FALSE(tree.exists("spool/LineData.Log"));
  tree.write("spool/LineData.Log", "");
  SocketPair sp;
  ASSERT_EQ(openlinefd(sp.releasea(), "pair", 9600, true), 0);
  EXPECT_EQ(count("openline: logging serial line data to LineData.Log"), 0u);  // level 15
  swrite("AB", 2);
  closeline();
  EXPECT_EQ(tree.read("spool/LineData.Log"), std::string("\nWrite: AB"));
}

// A break signal that arrives while data keeps flowing (no wait of the
// line is cut short, so no EINTR is seen) is acted on at the next line
// operation: the break action runs before the operation returns.  The
// signal is raised before the call, so it is never delivered inside poll().
TEST(SerialBreak, PendingBreakStopsEveryLineOperationWithDataFlowing) {
  struct Case {
    const char *name;
    void (*op)();
  } cases[] = {
      {"sread", [] {
         char b[4];
         sread(b, 4, 5);
       }},
      {"swrite", [] { swrite("data", 4); }},
      {"sreadsome", [] {
         char b[64];
         sreadsome(b, sizeof b, 5);
       }},
      {"swritebulk", [] { swritebulk("data", 4); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          int sv[2];
          if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(2);
          openlinefd(sv[0], "breakline", 9600, true);
          if (write(sv[1], "incoming data", 13) != 13) _exit(2);  // reads never wait
          installbreak([] { _exit(100); });
          raise(SIGTERM);  // only sets the flag
          c.op();
          _exit(0);  // the operation returned: the break was not seen
        },
        ::testing::ExitedWithCode(100), "");
  }
}
