/*
 * Tests checktime, which says whether a call window string is open at a given moment, against a
 * frozen clock. setclock builds a UTC time in the week of 7 to 13 January 2024 and points
 * connectclock.now at fixedclock, so every call sees that moment until resetconnectclock restores
 * the real clock. The parameterised table pairs windows with times and the expected open flag. The
 * other tests cover the offset argument, the log messages, the length limits that end the program
 * with status 69, and windowopenat.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "connect/checktime.h"
#include "connect/connectclock.h"
#include "logcapture.h"

namespace {
// Shared between setclock, which writes it, and fixedclock, which returns it in place of the real
// time.
time_t fixednow;
time_t fixedclock() { return fixednow; }

// January 2024: Sunday the 7th to Saturday the 13th.
enum Day { SUN = 7, MON, TUE, WED, THU, FRI, SAT };

// TZ is forced to UTC so the day and hour that checktime reads match the fields set here. tm_year
// 124 counts from 1900, giving 2024, and tm_mon 0 is January. For example, setclock(MON, 21, 30)
// is Monday 8 January 2024 at 21:30:00 UTC.
void setclock(int day, int hour, int minute, int second = 0) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct tm t = {};
  t.tm_year = 124;
  t.tm_mon = 0;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  fixednow = timegm(&t);
  connectclock.now = fixedclock;
}

// open is the expected result of checktime: 1 for open, 0 for closed.
struct WindowCase {
  const char *window;
  int day, hour, minute;
  int open;
};

class CheckTime : public ::testing::TestWithParam<WindowCase> {
 protected:
  // Each parameterised case restores the real clock. Tests outside this fixture call
  // resetconnectclock themselves.
  void TearDown() override { resetconnectclock(); }
};

TEST_P(CheckTime, OpenOrClosedAtFixedTime) {
  const WindowCase &c = GetParam();
  LogCapture log(1);
  setclock(c.day, c.hour, c.minute);
  EXPECT_EQ(checktime(c.window, 0), c.open)
      << c.window << " day " << c.day << " " << c.hour << ":" << c.minute;
}

// The end minute counts as open (17:00 is open, 17:01 is closed). A start later than the end wraps
// past midnight. Keywords are case-sensitive, and empty parts between commas are skipped.
const WindowCase windowcases[] = {
    {"Any", SUN, 0, 0, 1},
    {"Any", WED, 23, 59, 1},
    {"Any", SAT, 12, 0, 1},
    {"Never", MON, 12, 0, 0},
    {"Wk0800-1700", WED, 8, 0, 1},
    {"Wk0800-1700", WED, 17, 0, 1},
    {"Wk0800-1700", WED, 17, 1, 0},
    {"Wk0800-1700", WED, 7, 59, 0},
    {"Wk0800-1700", SAT, 12, 0, 0},
    {"Wk", SUN, 12, 0, 0},
    {"Wk", FRI, 23, 59, 1},
    {"Any2200-0600", MON, 23, 30, 1},
    {"Any2200-0600", MON, 5, 59, 1},
    {"Any2200-0600", MON, 12, 0, 0},
    {"Any2400-0600", MON, 0, 0, 1},
    {"Any2400-0600", MON, 6, 1, 0},
    {"Any0800", MON, 7, 59, 0},
    {"Any0800", MON, 23, 59, 1},
    {"Any-1700", MON, 20, 0, 1},
    {"Any1200-1200", MON, 12, 0, 1},
    {"Any1200-1200", MON, 12, 1, 0},
    {"Sa,Su", SAT, 3, 0, 1},
    {"Sa,Su", SUN, 22, 0, 1},
    {"Sa,Su", MON, 3, 0, 0},
    {"SaSu", SAT, 3, 0, 0},
    {"any", MON, 12, 0, 0},
    {"", MON, 12, 0, 0},
    {",,,", MON, 12, 0, 0},
    {",Mo,", MON, 12, 0, 1},
    {"Night", SUN, 16, 55, 1},
    {"Night", SUN, 23, 5, 1},
    {"Night", SUN, 17, 0, 0},
    {"Night", SAT, 12, 0, 1},
    {"Night", TUE, 23, 4, 0},
    {"Night", TUE, 7, 55, 1},
    {"Evening", MON, 7, 55, 1},
    {"Evening", MON, 7, 56, 0},
    {"Evening", FRI, 17, 5, 1},
    {"Evening", FRI, 17, 4, 0},
    {"Evening", SUN, 12, 0, 1},
    {"Evening0000-0100", TUE, 0, 30, 1},
    {"Evening0000-0100", TUE, 18, 0, 0},
    {"NonPeak", THU, 18, 5, 1},
    {"NonPeak", THU, 6, 56, 0},
    {"NonPeak", SUN, 12, 0, 1},
    {"ROA", SUN, 16, 55, 1},
    {"ROA", SUN, 22, 4, 0},
    {"ROA", SUN, 22, 5, 1},
    {"ROA", WED, 22, 4, 0},
    {"Su", SUN, 0, 0, 1},
    {"Mo", MON, 0, 0, 1},
    {"Tu", TUE, 0, 0, 1},
    {"We", WED, 0, 0, 1},
    {"Th", THU, 0, 0, 1},
    {"Fr", FRI, 0, 0, 1},
    {"Sa", SAT, 0, 0, 1},
    {"Th", FRI, 0, 0, 0},
    {"0800-1700", MON, 12, 0, 0},
    {"Xx,Wk0900-1000", MON, 9, 30, 1},
    {"Any0800-1700junk", MON, 12, 0, 1},
    {"Any9999", MON, 23, 59, 1},  // 9999 > 2400: wraps, so open until 24:00
};
// Each row of windowcases runs as its own test.
INSTANTIATE_TEST_SUITE_P(Windows, CheckTime, ::testing::ValuesIn(windowcases));

// An offset of 3600 moves 21:30 to 22:30, which is past the 2200 end, so the window is closed.
TEST(CheckTimeOffset, OffsetMovesTheTimeExamined) {
  LogCapture log(3);
  setclock(MON, 21, 30);
  EXPECT_EQ(checktime("Any0000-2200", 0), 1);
  EXPECT_EQ(checktime("Any0000-2200", 3600), 0);
  EXPECT_TRUE(log.has("checktime: call window 'Any0000-2200' closed at 22:30 (Mon)\n"));
  // A negative offset looks back, across midnight into Sunday.
  setclock(MON, 0, 10);
  EXPECT_EQ(checktime("Su", -3600), 1);
  EXPECT_TRUE(log.has("checktime: call window 'Su' open at 23:10 (Sun)\n"));
  resetconnectclock();
}

// Parts are tried in order until one opens. SaSu is logged as not found and Never is rejected
// without that message. Wk is closed on Saturday, and Sa0900-1000 opens at 9:05.
TEST(CheckTimeLog, MessagesNameTheTokenAndTheDay) {
  LogCapture log(8);
  setclock(SAT, 9, 5);
  EXPECT_EQ(checktime("SaSu,Never,Wk,Sa0900-1000", 0), 1);
  std::string s = log.text();
  EXPECT_NE(s.find("(0) checktime: keyword 'SaSu' not found\n"), std::string::npos);
  EXPECT_EQ(s.find("keyword 'Never' not found"), std::string::npos);
  EXPECT_NE(s.find("(8) checktime: Sa0900-1000 broken into 'Sa' from '0900' to '1000'\n"),
            std::string::npos);
  EXPECT_NE(s.find("(8) checktime: Wk broken into 'Wk' from '0000' to '2400'\n"),
            std::string::npos);
  EXPECT_NE(s.find("(3) checktime: call window 'Sa0900-1000' open at 9:05 (Sat)\n"),
            std::string::npos);
  resetconnectclock();
}

TEST(CheckTimeLog, TokenWithoutKeywordIsNotFound) {
  LogCapture log(0);
  setclock(MON, 12, 0);
  EXPECT_EQ(checktime("0800-1700", 0), 0);
  EXPECT_TRUE(log.has("checktime: keyword '0800-1700' not found\n"));
  resetconnectclock();
}

// Nineteen characters in one part are accepted; a twentieth, in the day, start or end part, ends
// the program with status 69.
TEST(CheckTimeLimits, PartOfTwentyCharactersEndsTheProgram) {
  setclock(MON, 12, 0);
  // 19 characters are accepted.
  EXPECT_EQ(checktime("Any0000000000000000000-2400", 0), 1);
  EXPECT_EXIT(checktime("Any00000000000000000000-2400", 0), ::testing::ExitedWithCode(69), "");
  EXPECT_EXIT(checktime("Any0000-00000000000000002400", 0), ::testing::ExitedWithCode(69), "");
  EXPECT_EXIT(checktime("AbcdefghijAbcdefghij", 0), ::testing::ExitedWithCode(69), "");
  // A token after the one that opened the window is never examined.
  EXPECT_EQ(checktime("Any,AbcdefghijAbcdefghij", 0), 1);
  resetconnectclock();
}

// The loop stops at 515 characters. The first 511 still end in a whole "Any", so that prefix is
// open.
TEST(CheckTimeLimits, OverlongWindowIsRefusedAsClosed) {
  LogCapture log(0);
  setclock(MON, 12, 0);
  std::string w = "Any";
  while (w.size() <= 511) w += ",Any";
  EXPECT_EQ(checktime(w.c_str(), 0), 0);
  EXPECT_TRUE(log.has("is longer than 511, treated as closed"));
  std::string fits = w.substr(0, 511);
  EXPECT_EQ(checktime(fits.c_str(), 0), 1);
  resetconnectclock();
}

// An 8-byte buffer holds 7 characters of the opening token plus the terminator. An overlong part
// returns -1 here instead of ending the program.
TEST(CheckTimeWindowOpenAt, ReportsTheOpeningToken) {
  LogCapture log(0);
  char opener[8];
  EXPECT_EQ(windowopenat("Mo,Wk0800-1700", 3, 900, opener, sizeof opener), 1);
  EXPECT_STREQ(opener, "Wk0800-");  // cut to the buffer
  EXPECT_EQ(windowopenat("Mo", 3, 900, opener, sizeof opener), 0);
  EXPECT_EQ(windowopenat("Any00000000000000000000", 3, 900, nullptr, 0), -1);
}
}  // namespace
