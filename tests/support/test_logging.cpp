#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/dates.h"
#include "support/logging.h"

namespace {
std::string readall(FILE *f) {
  std::string s;
  rewind(f);
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}
}  // namespace

TEST(Logging, LevelAndPrefixRules) {
  resetlogging();
  FILE *f = tmpfile();
  logstate.stream = f;
  logstate.debuglevel = 5;
  logmsg(5, "five %d", 5);
  logmsg(6, "six");
  logmsg(0, "zero");
  EXPECT_EQ(readall(f), "(5) five 5\n(0) zero\n");
  resetlogging();
  fclose(f);
}

TEST(Logging, DebugLevelOneUsesShortDate) {
  resetlogging();
  FILE *f = tmpfile();
  logstate.stream = f;
  logmsg(1, "hello");
  logmsg(2, "dropped");
  std::string s = readall(f);
  ASSERT_EQ(s.size(), 12u + 6u);
  EXPECT_EQ(s[2], '/');
  EXPECT_EQ(s[5], '-');
  EXPECT_EQ(s[8], ':');
  EXPECT_EQ(s.substr(11), " hello\n");
  resetlogging();
  fclose(f);
}

TEST(Dates, ShortDateFixedTexts) {
  char buf[12];
  EXPECT_STREQ(shortdate(0, buf), "  (never)  ");
  EXPECT_STREQ(shortdate(-1, buf), " (missing) ");
}

TEST(FatalExit, LogsCallerAndExits69) {
  EXPECT_EXIT(
      {
        resetlogging();
        fatalexit(42, "/x/src/call/dcp.cpp");
      },
      ::testing::ExitedWithCode(69), "");
}
