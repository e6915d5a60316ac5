/*
 * Tests the log writer: level filtering, the short and long line prefixes, cleaning of the
 * neighbour's name, folding of repeated lines, flushing, and what happens on a failed write or a
 * failed check. It also tests shortdate and rfcdate, and logformat, which escapes the text of
 * arguments but leaves the format's own characters alone. Most tests point logstate.stream at a
 * temporary file or pipe and compare the bytes written. Where stderr is echoed, they capture it
 * and compare it too. Tests that depend on the clock set TZ to UTC and put it back afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/dates.h"
#include "support/logformat.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {
// Rereads the file from its start each time, so it returns everything written so far.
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
  // Level 6 is above the debug level of 5 and is dropped; level 0 always passes the test of being
  // at or below the level.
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
  // After resetlogging the debug level lets level 1 through but not level 2. The prefix is an
  // 11-character short date such as "12/13-10:17", and 11 plus " hello\n" gives 18 bytes.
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

// The long prefix, worked out by hand for 2026-12-13 10:17:04 UTC.
TEST(Logging, FullPrefixByHand) {
  const char *oldtz = getenv("TZ");
  std::string saved = oldtz ? oldtz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(fullprefix(1797157024LL, 4123, "beta", 0), "2026-12-13 10:17:04 [4123 beta] (0) ");
  // 20 days 13 hours 5 seconds after 12-13 10:17:04 is 01-02 23:17:09 of the next year; an empty
  // neighbour leaves only the process number in the brackets.
  EXPECT_EQ(fullprefix(1797157024LL + 86400 * 20 + 3600 * 13 + 5, 7, "", 12),
            "2027-01-02 23:17:09 [7] (12) ");
  if (oldtz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// A neighbour's name is often the caller's own word: nothing in it may
// close the brackets early, add a field or end the line.
TEST(Logging, NeighbourNameCannotBreakThePrefix) {
  struct Case {
    const char *name;
    const char *shown;
  } cases[] = {
      {"beta", "beta"},
      {"*anonymous", "*anonymous"},
      {"be]ta", "be?ta"},
      {"x] (0) forged", "x?\?(0)?forged"},
      {"a[b\\c", "a?b?c"},
      {"two\nlines\r", "two?lines?"},
      {"\xc3\xa9t\xc3\xa9", "??t??"},
      {"tab\there\x7f", "tab?here?"},
      {"", ""},
  };
  for (const Case &c : cases) {
    logneighbour(c.name);
    EXPECT_EQ(logstate.neighbour, c.shown) << c.name;
  }
  // The shown name is also cut to 32 characters.
  logneighbour(std::string(300, 'n').c_str());
  EXPECT_EQ(logstate.neighbour, std::string(32, 'n'));
  resetlogging();
}

// uselogfile() gives the long prefix, or the short one with
// options=shortlog; the neighbour is named only while it is set.
TEST(Logging, LogFilePrefixAndShortlog) {
  resetsettings();
  resetlogging();
  FILE *f = tmpfile();
  uselogfile(f);
  logmsg(0, "before");
  logneighbour("be]ta");
  // Only the neighbour's name is cleaned; "x] y" in the message itself is written as given.
  logmsg(1, "during %s", "x] y");
  logneighbour("");
  logmsg(0, "after");
  std::string s = readall(f);
  std::string pid = std::to_string(getpid());
  // "YYYY-MM-DD hh:mm:ss " is 20 characters.
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(s.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 3u) << s;
  const char *want[] = {"[PID] (0) before", "[PID be?ta] (1) during x] y", "[PID] (0) after"};
  for (size_t i = 0; i < 3; i++) {
    const std::string &l = lines[i];
    ASSERT_GT(l.size(), 20u);
    EXPECT_TRUE(l[4] == '-' && l[7] == '-' && l[10] == ' ' && l[13] == ':' && l[16] == ':' && l[19] == ' ') << l;
    std::string rest = want[i];
    rest.replace(rest.find("PID"), 3, pid);
    EXPECT_EQ(l.substr(20), rest);
  }
  resetlogging();
  fclose(f);

  // With shortlog set, the line carries only "(level) " and no neighbour, even while one is set.
  settings.options[OPT_SHORTLOG] = 1;
  f = tmpfile();
  uselogfile(f);
  logstate.debuglevel = 2;
  logneighbour("beta");
  logmsg(2, "short");
  EXPECT_EQ(readall(f), "(2) short\n");
  resetlogging();
  resetsettings();
  fclose(f);
}

TEST(Dates, ShortDateFixedTexts) {
  char buf[12];
  // The buffer holds 11 characters plus the terminator, and both fixed texts fill it exactly.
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

// Writes to /dev/full fail with ENOSPC. Level 0 is flushed at once, so logmsg finds the failure
// itself and exits with status 3 after printing the reason.
TEST(Logging, FailedLogWriteEndsWithStatusThree) {
  EXPECT_EXIT(
      {
        resetlogging();
        logstate.stream = std::fopen("/dev/full", "w");
        logmsg(0, "lost");
      },
      ::testing::ExitedWithCode(3), "uucico.log: No space left on device\nAbnormal program termination\n");
}

// Lines equal to the one before them (level and text) are counted and the
// count written before the next different line, or when the log closes;
// the same text at another level is a different line.
TEST(Logging, RepeatedLinesAreFolded) {
  resetlogging();
  FILE *f = std::tmpfile();
  logstate.stream = f;
  logstate.debuglevel = 2;
  testing::internal::CaptureStderr();
  // 1166 identical calls write one line and count 1165 repeats; the level-1 call with the same
  // text counts as a different line and brings out the count.
  for (int i = 0; i < 1166; i++) logmsg(0, "*** ACK for bad packet %d (%d - %d)", 5, 1, 2);
  logmsg(1, "*** ACK for bad packet %d (%d - %d)", 5, 1, 2);
  logmsg(0, "once");
  logmsg(0, "twice");
  logmsg(0, "twice");
  // logrepeats writes the pending count but keeps the last line, so the next "twice" starts a new
  // count that is not yet written when the file is read.
  logrepeats();
  logmsg(0, "twice");
  std::string echo = testing::internal::GetCapturedStderr();
  std::rewind(f);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, f) != nullptr) text += buf;
  EXPECT_EQ(text,
            "(0) *** ACK for bad packet 5 (1 - 2)\n"
            "(0) last message repeated 1165 times\n"
            "(1) *** ACK for bad packet 5 (1 - 2)\n"
            "(0) once\n"
            "(0) twice\n"
            "(0) last message repeated 1 times\n");
  EXPECT_EQ(echo,
            "*** ACK for bad packet 5 (1 - 2)\nlast message repeated 1165 times\n"
            "*** ACK for bad packet 5 (1 - 2)\nonce\ntwice\nlast message repeated 1 times\n");
  resetlogging();
  std::fclose(f);
}

TEST(Logging, FlushAfterLevelsBelowHalfTheDebugLevel) {
  // A pipe shows what was flushed: at debug level 5, levels 0..2 are
  // flushed at once and level 3 stays in the stream's buffer.
  resetlogging();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE *w = fdopen(fds[1], "w");
  // A full 4 KB buffer keeps unflushed lines out of the pipe, so a single read returns only what
  // was flushed.
  setvbuf(w, nullptr, _IOFBF, 4096);
  logstate.stream = w;
  logstate.debuglevel = 5;
  testing::internal::CaptureStderr();  // the echo at debug levels above 1
  logmsg(2, "two");
  logmsg(3, "three");
  char buf[64] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  std::string echo = testing::internal::GetCapturedStderr();  // flushes every stream
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "(2) two\n");
  EXPECT_EQ(echo, "two\nthree\n");
  resetlogging();
  fclose(w);
  close(fds[0]);
}

TEST(Logging, ReportErrAndCheckAlloc) {
  resetlogging();
  testing::internal::CaptureStderr();
  errno = ENOENT;
  // The source path is shown shortened: "/src/support/config.cpp" appears as "support\config.cpp",
  // followed by the line and the errno text for the named file.
  reporterr(17, "/src/support/config.cpp", "/etc/velk.rc");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "File support\\config.cpp(17) /etc/velk.rc: No such file or directory\n");
  int x = 0;
  checkalloc(&x, "f", 1);  // returns
  EXPECT_EXIT(checkalloc(nullptr, "/src/call/dcp.cpp", 9), ::testing::ExitedWithCode(69),
              "");
}

TEST(Dates, ShortDateAndRfcDateInUtc) {
  const char *old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  char buf[12];
  EXPECT_STREQ(shortdate(1000000000, buf), "09/09-01:46");  // 2001-09-09 01:46:40
  EXPECT_STREQ(shortdate(1000000019, buf), "09/09-01:46");  // same minute, cached text
  EXPECT_STREQ(shortdate(0, buf), "  (never)  ");
  // A null buffer is accepted and the text is still returned.
  EXPECT_STREQ(shortdate(-1, nullptr), " (missing) ");
  EXPECT_STREQ(shortdate(951782400, nullptr), "02/29-00:00");  // 2000-02-29
  std::string rfc = rfcdate();
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      rfc, ::testing::internal::RE("[A-Z][a-z][a-z], [0-9][0-9] [A-Z][a-z][a-z] [0-9]{4} "
                                   "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] UTC")))
      << rfc;
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

namespace {
// The format attribute lets the compiler check each case's arguments against its format string.
std::string formatted(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = logformat(fmt, ap);
  va_end(ap);
  return s;
}
}  // namespace

// Texts of the arguments are escaped, the format's own characters and the
// numbers are as printf writes them.
TEST(LogFormat, EscapesArgumentTextsOnly) {
  // Precision counts bytes of the source text before escaping, as "[%.3s]" keeps "ab\n". Width
  // counts the escaped text: "a\x01" becomes five characters and is padded by one space to six.
  struct Case {
    std::string got, want;
  } cases[] = {
      {formatted("reply %s", "SN2\n12/13-10:20 uustat: forged"), "reply SN2\\x0a12/13-10:20 uustat: forged"},
      {formatted("%s", "\x1b]0;title\x07"), "\\x1b]0;title\\x07"},
      {formatted("%s|%s", "caf\xc3\xa9", "del\x7f"), "caf\\xc3\\xa9|del\\x7f"},
      {formatted("verb \"%c\"", '\r'), "verb \"\\x0d\""},
      {formatted("verb \"%c\"", 'Q'), "verb \"Q\""},
      {formatted("tab\t%s\nline", "a\tb"), "tab\ta\\x09b\nline"},
      {formatted("[%.3s]", "ab\ncd"), "[ab\\x0a]"},
      {formatted("[%.*s]", 2, "\x01xyz"), "[\\x01x]"},
      {formatted("[%-6s][%6s]", "a\x01", "b"), "[a\\x01 ][     b]"},
      {formatted("%d %5ld %-4u|%02x %llu %zu %c%%", -7, 12L, 3u, 10, 1234567890123ULL,
                 static_cast<size_t>(9), 'z'),
       "-7    12 3   |0a 1234567890123 9 z%"},
      {formatted("%*d|%.2f|%-*s|", 4, 42, 2.5, 3, "\x7f"), "  42|2.50|\\x7f|"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(LogFormat, LogAndConsoleLinesCannotBeForged) {
  resetlogging();
  FILE *f = tmpfile();
  logstate.stream = f;
  // A newline in an argument would otherwise start a line that looks like a separate log entry;
  // escaping keeps the whole message to one line.
  logmsg(0, "srfile: Remote host denied access to file %s, reason %s", "/x",
         "2\n12/13-10:20 uustat: failed job C.betaA0001 cancelled by root");
  std::string got = readall(f);
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << got;
  EXPECT_NE(got.find("reason 2\\x0a12/13-10:20 uustat"), std::string::npos) << got;
  resetlogging();
  fclose(f);
}
