/*
 * Tests importpath, which turns a sender's canonical file name into a local path, ValidDOSName,
 * and the big-endian byte arithmetic that computed names are built with. The ImportTest fixture
 * resets settings and logging for each test and names the node osprey. It also sends the log into
 * a temporary file at debug level 2, so a case can clear the log, map one name and then compare
 * both the path and the lines logged. A spool name such as D.kestrelB0042 becomes a remote
 * directory, a letter directory and a name written in the character set's digits. A name
 * containing a slash passes unchanged within the length limits.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/arbmath.h"
#include "support/import.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetsettings();
    resetlogging();
    settings.nodename = "osprey";
    log_ = tmpfile();
    logstate.stream = log_;
    // Level 2 lets importpath's level-1 truncation notice into the file, while ValidDOSName's
    // level-4 lines stay out until a test raises the level.
    logstate.debuglevel = 2;
  }
  void TearDown() override {
    resetlogging();
    fclose(log_);
    resetsettings();
  }
  // fflush first so that buffered writes are seen; each entry is one line without its newline, and
  // a line longer than 511 bytes would come back split in two.
  std::vector<std::string> loglines() {
    std::vector<std::string> v;
    fflush(log_);
    rewind(log_);
    char buf[512];
    while (fgets(buf, sizeof buf, log_) != nullptr) {
      std::string s(buf);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      v.push_back(s);
    }
    return v;
  }
  void clearlog() {
    fflush(log_);
    ASSERT_EQ(ftruncate(fileno(log_), 0), 0);
    rewind(log_);
  }
  // A refusal by importpath records a test failure but does not stop the test; the returned text
  // is whatever importpath left in the buffer.
  std::string mapped(const char *canonical, const char *remote = "kestrel") {
    char local[IMPORTPATH_MAX];
    EXPECT_TRUE(importpath(local, canonical, remote));
    return local;
  }
  FILE *log_ = nullptr;
};

struct Example {
  const char *canonical;
  const char *local;
  std::vector<std::string> log;
};

TEST_F(ImportTest, WorkedExamples) {
  const std::vector<Example> examples = {
      {"D.kestrelB0042", "kestrel/D/6$1o(xy", {}},
      {"D.ospreyA0001", "kestrel/D/#n#yj0}", {}},
      {"D.ospreyB1234567890123456789x", "kestrel/D/$uim6jz5.d3_",
       {"(1) importpath: Truncated name \"$uim6jz5w&x~hehhm1o)%vd3_\""}},
      {"D.kestrel", "kestrel/D/#&", {}},
      {"D.0", "kestrel/D.0", {}},
      // Names in directory paths are used as sent: never cut to 8.3 or
      // cleaned, so that names that differ stay different files.
      {"/usr/spool/uucppublic/LongFileName.text", "/usr/spool/uucppublic/LongFileName.text", {}},
      {"/pub/in/report-2026-01.txt", "/pub/in/report-2026-01.txt", {}},
      {"/pub/in/report-2026-02.txt", "/pub/in/report-2026-02.txt", {}},
      {"/tmp/a.b.c.d", "/tmp/a.b.c.d", {}},
      {"/tmp/.profile", "/tmp/.profile", {}},
      {"/tmp/abc.defgh", "/tmp/abc.defgh", {}},
      {"/tmp/Long Name=x", "/tmp/Long Name=x", {}},
      {"rel/long-name-file.txt", "rel/long-name-file.txt", {}},
  };
  for (const Example &e : examples) {
    SCOPED_TRACE(e.canonical);
    clearlog();
    EXPECT_EQ(mapped(e.canonical), e.local);
    EXPECT_EQ(loglines(), e.log);
  }
  // Mapping with the default set leaves the setting holding DEFAULT_CHARSET, whose 52 characters
  // are the radix of the computed names.
  EXPECT_EQ(*settings.charset, DEFAULT_CHARSET);
  EXPECT_EQ(std::string(DEFAULT_CHARSET).size(), 52u);
}

TEST_F(ImportTest, SpoolNameEdges) {
  struct Case { const char *canonical; const char *remote; const char *local; };
  const Case cases[] = {
      // A lower-case first letter or no dot after it: no letter directory.
      {"d.kestrelB0042", "kestrel", "kestrel/"},
      {"DXkestrel", "kestrel", "kestrel/"},
      // The same number of characters of both names: the remote's goes.
      {"X.oskar", "osric", "osric/X/"},
      // Only 8 characters of a long remote name count.
      {"X.longremotenameA", "longremotename", "longremo/X/"},
      // Uppercase letters pass unchanged in a valid name.
      {"FILE.TXT", "kestrel", "kestrel/FILE.TXT"},
      {"", "kestrel", "kestrel/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.canonical);
    std::string got = mapped(c.canonical, c.remote);
    // rfind at position 0 is a prefix test, so only the leading directories are checked here;
    // computed parts are checked below.
    EXPECT_EQ(got.rfind(c.local, 0), 0u) << got;
  }
  // "X.oskar" against osric and osprey: two characters each, so the start
  // value is 16 and the rest "kar": ((16*88+72)*88+62)*88+79 = 11466655,
  // radix-52 digits 1, 29, 28, 32, 31 = "#gfji".
  EXPECT_EQ(mapped("X.oskar", "osric"), "osric/X/#gfji");
  // No letter directory: the computed name follows the remote's at once.
  EXPECT_EQ(mapped("DXkestrel").find('/', 8), std::string::npos);
  // substr(10) drops "kestrel/X/", so this checks that a name with no letter directory gets the
  // same computed part as that whole name placed after the prefix X.
  EXPECT_EQ(mapped("d.kestrelB0042", "kestrel"), "kestrel/" + mapped("X.d.kestrelB0042").substr(10));
}

TEST_F(ImportTest, CharactersAfterTheNumberFillsAreIgnored) {
  // The names differ only in their last character: they map alike after 40 filler characters and
  // apart after 20, so the computed number stops taking characters somewhere in between.
  std::string a = "D.kestrel" + std::string(40, 'z') + "A";
  std::string b = "D.kestrel" + std::string(40, 'z') + "B";
  EXPECT_EQ(mapped(a.c_str()), mapped(b.c_str()));
  std::string c = "D.kestrel" + std::string(20, 'z') + "A";
  std::string d = "D.kestrel" + std::string(20, 'z') + "B";
  EXPECT_NE(mapped(c.c_str()), mapped(d.c_str()));
}

TEST_F(ImportTest, ValidDosNames) {
  struct Case { const char *name; int valid; };
  // Rules shown: at most 8 characters before the dot and 3 after it, one dot at most, something
  // before the dot, and every character from the set; an empty name and a trailing dot both pass.
  const Case cases[] = {
      {"", 1},          {"a", 1},           {"abcdefgh", 1},     {"abcdefghi", 0},
      {"abcdefgh.txt", 1}, {"abcdefghi.tx", 0}, {"a.txtx", 0},   {".txt", 0},
      {"a.b.c", 0},     {"ABC.TXT", 1},     {"a b", 0},          {"a+b", 0},
      {"a.", 1},        {"abcdefghijklm", 0}, {"~{}.(-)", 1},    {"a/b", 0},
      {"\xe9t\xe9", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidDOSName(c.name), c.valid);
  }
  logstate.debuglevel = 4;
  clearlog();
  ValidDOSName("ok.txt");
  EXPECT_EQ(loglines(), std::vector<std::string>{"(4) ValidDOSName: \"ok.txt\" is valid"});
}

TEST_F(ImportTest, CustomCharacterSet) {
  settings.charset = "abcdefghijklmnopqrstuvwyz";  // no x: no dotted name is valid
  EXPECT_EQ(ValidDOSName("abc"), 1);
  EXPECT_EQ(ValidDOSName("a.b"), 0);
  // Radix 25: "D.kestrel" gives 56 = 2 * 25 + 6, the digits "cg".
  EXPECT_EQ(mapped("D.kestrel"), "kestrel/D/cg");
  // A path with a slash is not checked against the set: the 1, which is absent from it, passes.
  EXPECT_EQ(mapped("/tmp/ab1.c"), "/tmp/ab1.c");
  // An empty set falls back to the default and the setting itself is rewritten, so D.kestrel maps
  // as in WorkedExamples.
  settings.charset = "";
  EXPECT_EQ(mapped("D.kestrel"), "kestrel/D/#&");
  EXPECT_EQ(*settings.charset, DEFAULT_CHARSET);
}

TEST_F(ImportTest, OverlongResultIsRefusedNeverCut) {
  char local[IMPORTPATH_MAX];
  // A 79-character result is returned whole and an 80-character one is refused with the buffer
  // emptied, so the limit is kept by refusing, never by shortening.
  std::string fits = "/" + std::string(60, 'd') + "/LongFileName.text";  // 62 + 17 = 79
  EXPECT_TRUE(importpath(local, fits.c_str(), "kestrel"));
  EXPECT_EQ(local, fits);
  std::string over = "/" + std::string(61, 'd') + "/LongFileName.text";  // 80
  EXPECT_FALSE(importpath(local, over.c_str(), "kestrel"));
  EXPECT_STREQ(local, "");
  // A name no file system here can hold is refused, whatever the buffer.
  std::string component = "/pub/" + std::string(300, 'n');
  clearlog();
  EXPECT_FALSE(importpath(local, component.c_str(), "kestrel"));
  EXPECT_STREQ(local, "");
  ASSERT_EQ(loglines().size(), 1u);
  EXPECT_NE(loglines()[0].find("has a name longer than 255 characters, refused"), std::string::npos);
}

TEST(ArbMath, AddCarriesWithSixteenBitSteps) {
  struct Case { std::vector<unsigned char> in; uint16_t value; std::vector<unsigned char> out; };
  // arbadd adds a 16-bit value at the low end of a big-endian number: 0x00ffff plus 1 carries
  // through to 0x010000.
  const Case cases[] = {
      {{0x00, 0xff, 0xff}, 1, {0x01, 0x00, 0x00}},
      {{0x00, 0x00, 0x00}, 0x1234, {0x00, 0x12, 0x34}},
      {{0x00, 0x00, 0x02}, 0xffff, {0x00, 0x00, 0x01}},
      {{0x00, 0x00, 0x01}, 0xffff, {0x00, 0x00, 0x00}},  // the carry is lost in 16 bits
      {{0x00, 0x00, 0xff}, 0x0102, {0x00, 0x02, 0x01}},
  };
  for (const Case &c : cases) {
    std::vector<unsigned char> n = c.in;
    arbadd(n.data(), c.value, n.size());
    EXPECT_EQ(n, c.out);
  }
}

TEST(ArbMath, MultiplyAndDivide) {
  std::vector<unsigned char> n = {0x00, 0x01, 0x02};
  // 0x000102 is 258, and 258 * 88 = 22704 = 0x58b0.
  arbmult(n.data(), 88, 3);
  EXPECT_EQ(n, (std::vector<unsigned char>{0x00, 0x58, 0xb0}));
  n = {0x00, 0xff, 0xff};
  arbmult(n.data(), 0x100, 3);
  EXPECT_EQ(n, (std::vector<unsigned char>{0xff, 0xff, 0x00}));

  struct Case { std::vector<unsigned char> in; uint16_t divisor; std::vector<unsigned char> out; uint16_t rem; int nonzero; };
  const Case cases[] = {
      {{0x01, 0x00}, 52, {0x00, 0x04}, 48, 1},
      {{0x00, 0x00}, 52, {0x00, 0x00}, 0, 0},
      {{0x12, 0x34, 0x56}, 0x100, {0x00, 0x12, 0x34}, 0x56, 1},
      {{0xff, 0xff}, 0xffff, {0x00, 0x01}, 0, 1},
      {{0x00, 0x07}, 52, {0x00, 0x00}, 7, 1},
  };
  for (const Case &c : cases) {
    std::vector<unsigned char> v = c.in;
    // 999 is not the remainder of any case, so every case proves that rem was written.
    uint16_t rem = 999;
    EXPECT_EQ(arbdivide(v.data(), c.divisor, &rem, v.size()), c.nonzero);
    EXPECT_EQ(v, c.out);
    EXPECT_EQ(rem, c.rem);
  }
}

TEST(ArbMathDeathTest, OverflowAndZeroDivisorEndTheProgram) {
  // In the threadsafe style each death statement runs in a freshly started copy of the test
  // binary; overflow, a zero divisor and a null name each exit with status 69.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<unsigned char> n = {0x80, 0x00};
  EXPECT_EXIT(arbmult(n.data(), 2, 2), ::testing::ExitedWithCode(69), "");
  n = {0xff, 0xff};
  EXPECT_EXIT(arbadd(n.data(), 1, 2), ::testing::ExitedWithCode(69), "");
  uint16_t rem;
  EXPECT_EXIT(arbdivide(n.data(), 0, &rem, 2), ::testing::ExitedWithCode(69), "");
  char local[IMPORTPATH_MAX];
  EXPECT_EXIT(importpath(local, nullptr, "kestrel"), ::testing::ExitedWithCode(69), "");
}

}  // namespace
