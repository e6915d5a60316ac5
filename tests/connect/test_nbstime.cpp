// The time service dialogue against a service played by the test on the
// other end of a pseudo-terminal.  The clock is never touched: the setter
// and the clock are injected.  Expected times were worked out by hand
// (1995-06-15 12:00:00 UTC is day 9296 after 1970-01-01: 803217600).
#include <gtest/gtest.h>

#include "connect/logcapture.h"
#include "fixtures/ptypair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "connect/connectclock.h"
#include "connect/nbstime.h"
#include "line/serial.h"
#include "support/logging.h"

namespace {
std::vector<time_t> setcalls;
int fakeset(time_t t) {
  setcalls.push_back(t);
  return 0;
}
int refusedset(time_t) {
  errno = EPERM;
  return -1;
}
time_t readback = 0;
time_t fakenow() { return readback; }

const char HEADER[] =
    "National Institute of Standards and Technology\n"
    "UTC(NIST) ... MJD  YR MO DA H  M  S ST S UT1 msADV <OTM>\n";

std::string timeline(const char *date, int sec, int dst, char mark) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "49883 %s 12:00:%02d %02d 0 +.1 045.0 UTC(NIST) %c", date, sec,
                dst, mark);
  return buf;
}

class NbsTime : public ::testing::Test {
 protected:
  int service = -1;
  LogCapture logcap{3};

  void SetUp() override {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    openlinefd(slave, "pty", 9600, true);
    service = master;
    setcalls.clear();
    clocksetter.set = fakeset;
    readback = 803217590;
    connectclock.now = fakenow;
    settz("UTC0");
  }
  void TearDown() override {
    closeline();
    close(service);
    resetclocksetter();
    resetconnectclock();
    unsetenv("TZ");
    tzset();
  }
  static void settz(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void play(const std::string &text) {
    ASSERT_EQ(write(service, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // What the service got back (the echo).
  std::string echoed() { return readquiet(service, 0); }
  std::string logtext() { return logcap.text(); }
  bool logged(const std::string &text) { return logtext().find(text) != std::string::npos; }
};
}  // namespace

TEST_F(NbsTime, SynchronisedFirstLineSetsTheClock) {
  std::string line = timeline("95-06-15", 0, 50, '#');
  play(HEADER + line + "\n" + timeline("95-06-15", 1, 50, '#') + "\n");
  EXPECT_EQ(nbstime(), 1);
  ASSERT_EQ(setcalls.size(), 1u);
  EXPECT_EQ(setcalls[0], 803217600);
  // Everything after "MJD" up to the line that was used came back.
  EXPECT_EQ(echoed(), "  YR MO DA H  M  S ST S UT1 msADV <OTM>\n" + line + "\n");
  EXPECT_TRUE(logged("(2) nbstime: \"" + line + "\"\n"));
  EXPECT_TRUE(logged("(2) nbstime: Time delta is 10 seconds, zone offset 0, daylight savings 50\n"));
  EXPECT_TRUE(logged("(3) 95/ 6/15 12: 0: 0 50 # translates to 803217600 or Thu Jun 15 12:00:00 "
                     "1995\n\n"));
  EXPECT_TRUE(logged("(0) nbstime: New system time is "));
  EXPECT_FALSE(logged("Warning"));
}

TEST_F(NbsTime, ZoneAndDaylightIndicator) {
  struct Case {
    const char *tz;
    const char *date;
    int dst;
    time_t set;
  } cases[] = {
      {"UTC0", "95-06-15", 0, 803217600},   // no daylight zone: the
      {"UTC0", "95-06-15", 50, 803217600},  // indicator does not matter
      // Local 12:00 EDT is 16:00 UTC; less the offset of 5 hours, plus an
      // hour when the indicator is between 2 and 51.
      {"EST5EDT", "95-06-15", 50, 803217600},
      {"EST5EDT", "95-06-15", 2, 803217600},
      {"EST5EDT", "95-06-15", 0, 803217600 - 3600},
      {"EST5EDT", "95-06-15", 1, 803217600 - 3600},
      {"EST5EDT", "95-06-15", 52, 803217600 - 3600},
      // In winter local 12:00 EST is 17:00 UTC, less 5 hours.
      {"EST5EDT", "95-01-15", 0, 790171200},
      {"CET-1", "95-01-15", 0, 790171200},
  };
  for (const Case &c : cases) {
    settz(c.tz);
    setcalls.clear();
    play(HEADER + timeline(c.date, 0, c.dst, '#') + "\n");
    EXPECT_EQ(nbstime(), 1) << c.tz << " " << c.dst;
    ASSERT_EQ(setcalls.size(), 1u);
    EXPECT_EQ(setcalls[0], c.set) << c.tz << " " << c.date << " " << c.dst;
    echoed();
  }
}

TEST_F(NbsTime, FifteenUnsynchronisedLinesUseTheLast) {
  std::string text = HEADER;
  for (int i = 0; i < 15; i++) text += timeline("95-06-15", i, 50, '*') + "\n";
  text += timeline("95-06-15", 15, 50, '#') + "\n";  // never read
  play(text);
  EXPECT_EQ(nbstime(), 1);
  ASSERT_EQ(setcalls.size(), 1u);
  EXPECT_EQ(setcalls[0], 803217600 + 14);
  EXPECT_TRUE(logged("(2) Warning: Was unable to synchonize with NBS master\n"));
}

TEST_F(NbsTime, NoiseLinesCountTowardsFifteen) {
  // Fourteen noise lines, then one unsynchronised line: it is the
  // fifteenth, so it is used although a synchronised line follows.
  std::string text = HEADER;
  for (int i = 0; i < 14; i++) text += (i == 3 ? std::string() : "noise") + "\n";
  text += timeline("95-06-15", 7, 50, '*') + "\n" + timeline("95-06-15", 8, 50, '#') + "\n";
  play(text);
  EXPECT_EQ(nbstime(), 1);
  ASSERT_EQ(setcalls.size(), 1u);
  EXPECT_EQ(setcalls[0], 803217600 + 7);
  // A noise line after an unsynchronised one drops it.
  setcalls.clear();
  echoed();
  text = HEADER;
  text += timeline("95-06-15", 1, 50, '*') + "\n";
  for (int i = 0; i < 14; i++) text += "noise\n";
  play(text);
  EXPECT_EQ(nbstime(), 0);
  EXPECT_TRUE(setcalls.empty());
  EXPECT_TRUE(logged("(0) nbstime: Did not get good buffer: \"noise\"\n"));
}

TEST_F(NbsTime, SilenceAfterThreeUnsynchronisedLines) {
  std::string third = timeline("95-06-15", 2, 50, '*');
  play(HEADER + timeline("95-06-15", 0, 50, '*') + "\n" + timeline("95-06-15", 1, 50, '*') +
       "\n" + third + "\n");
  EXPECT_EQ(nbstime(), 0);
  EXPECT_TRUE(setcalls.empty());
  EXPECT_TRUE(logged("(0) nbstime: Did not get good buffer: \"" + third + "\"\n"));
}

TEST_F(NbsTime, TimeWarpIsRefused) {
  struct Case {
    const char *date;
    const char *text;
  } cases[] = {
      {"88-06-15", "nbstime: Time warp error (Wed Jun 15 12:00:00 1988), clock not set"},
      {"89-12-26", "nbstime: Time warp error (Tue Dec 26 12:00:00 1989), clock not set"},
      {"69-12-31", "nbstime: Time warp error (Wed Dec 31 23:59:59 1969), clock not set"},
      {"39-01-01", "nbstime: Time warp error (Wed Dec 31 23:59:59 1969), clock not set"},
  };
  for (const Case &c : cases) {
    play(HEADER + timeline(c.date, 0, 0, '#') + "\n");
    EXPECT_EQ(nbstime(), 0) << c.date;
    EXPECT_TRUE(logged(std::string("(0) ") + c.text + "\n")) << logtext();
    echoed();
  }
  EXPECT_TRUE(setcalls.empty());
  // The first day that is believed: 27 December 1989 at 12:00 UTC.
  play(HEADER + timeline("89-12-27", 0, 0, '#') + "\n");
  EXPECT_EQ(nbstime(), 1);
  ASSERT_EQ(setcalls.size(), 1u);
  EXPECT_EQ(setcalls[0], 630720000 + 12 * 3600);
}

// A line that ends in '#' or '*' but whose fields were not all read, or
// are out of range, is a garbled time: logged, nothing set.
TEST_F(NbsTime, GarbledTimeLinesSetNothing) {
  const char *lines[] = {
      "#",
      "noise line #",
      "49883 95-06-15 12:00 #",                                    // seconds missing
      "49883 95-13-15 12:00:00 50 0 +.1 045.0 UTC(NIST) #",        // month 13
      "49883 95-00-15 12:00:00 50 0 +.1 045.0 UTC(NIST) #",        // month 0
      "49883 95-06-32 12:00:00 50 0 +.1 045.0 UTC(NIST) #",        // day 32
      "49883 95-06-15 24:00:00 50 0 +.1 045.0 UTC(NIST) #",        // hour 24
      "49883 95-06-15 12:60:00 50 0 +.1 045.0 UTC(NIST) #",        // minute 60
      "49883 95-06-15 12:00:61 50 0 +.1 045.0 UTC(NIST) #",        // second 61
      "49883 95-06-15 12:00:00 -1 0 +.1 045.0 UTC(NIST) #",        // daylight indicator
      "49883 195-06-15 12:00:00 50 0 +.1 045.0 UTC(NIST) #",       // three-digit year
  };
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    play(HEADER + std::string(line) + "\n");
    EXPECT_EQ(nbstime(), 0);
    EXPECT_TRUE(logged(std::string("(0) nbstime: Garbled time \"") + line + "\", clock not set\n")) << logtext();
    echoed();
  }
  EXPECT_TRUE(setcalls.empty());
}

TEST_F(NbsTime, YearsBelowSeventyAreThisCentury) {
  // 26-12-12 12:00:00 UTC is 2026, not 1926.
  play(HEADER + timeline("26-12-12", 0, 0, '#') + "\n");
  EXPECT_EQ(nbstime(), 1);
  ASSERT_EQ(setcalls.size(), 1u);
  EXPECT_EQ(setcalls[0], 1797076800);
}

TEST_F(NbsTime, RefusedClockSettingIsNotReportedAsSet) {
  clocksetter.set = refusedset;
  play(HEADER + timeline("95-06-15", 0, 0, '#') + "\n");
  EXPECT_EQ(nbstime(), 0);
  EXPECT_TRUE(logged("clock_settime: Operation not permitted\n"));
  EXPECT_FALSE(logged("New system time"));
}

TEST(ClockCheck, ClockLooksWrongBeforeTheLimitOrTheLastConnection) {
  struct Case {
    time_t now, lastconnect;
    bool wrong;
  } cases[] = {
      {630720000, 0, true},           // 27 December 1989, 00:00: not later
      {630720001, 0, false},          //
      {600000000, 0, true},           // 1989
      {803217600, 803217600, true},   // not later than the last connection
      {803217600, 803217601, true},   //
      {803217601, 803217600, false},  //
  };
  for (const Case &c : cases) {
    static time_t fixed;
    fixed = c.now;
    connectclock.now = [] { return fixed; };
    EXPECT_EQ(clocklookswrong(c.lastconnect), c.wrong) << c.now << " " << c.lastconnect;
  }
  resetconnectclock();
}
