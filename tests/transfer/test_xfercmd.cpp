/*
 * Tests for transfer command lines. splitxfercmd breaks a line into a verb and five fields of an
 * XferCommand and returns a SplitResult, with exact length limits per field. formatxfercmd joins
 * those fields back into one line. xferwordok decides which words can travel through the splitter
 * unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "transfer/xfercmd.h"

namespace {

// One split case: the line, the expected result, and the verb and five fields it should yield,
// with "" where a field must come back empty.
struct SplitCase {
  const char *line;
  SplitResult result;
  char verb;
  const char *fromfile, *tofile, *user, *options, *spoolfile;
};

// In the tab case the verb is 'S' and the fields start right after it, so tabs, runs of spaces and
// a trailing carriage return all act as separators.
const SplitCase splitcases[] = {
    {"S /u/f.txt ~/f.txt alice -c D.kestrelB0042", SplitResult::ok, 'S', "/u/f.txt", "~/f.txt",
     "alice", "-c", "D.kestrelB0042"},
    {"R /etc/motd ~/motd bob -", SplitResult::ok, 'R', "/etc/motd", "~/motd", "bob", "-", ""},
    {"S a b", SplitResult::ok, 'S', "a", "b", "", "", ""},
    {"H", SplitResult::ok, 'H', "", "", "", "", ""},
    {"", SplitResult::empty, 0, "", "", "", "", ""},
    // The verb is the first character whatever it is.
    {" S a", SplitResult::ok, ' ', "S", "a", "", "", ""},
    {"Sa\tb  c\r", SplitResult::ok, 'S', "a", "b", "c", "", ""},
    // Words after the sixth stay on the line only.
    {"S a b c d e f g", SplitResult::ok, 'S', "a", "b", "c", "d", "e"},
    // An R command's sixth word, a size or an old "D.0", is no field.
    {"R /etc/motd ~/motd bob - D.0", SplitResult::ok, 'R', "/etc/motd", "~/motd", "bob", "-", ""},
    {"R /etc/motd ~/motd bob -d 1200", SplitResult::ok, 'R', "/etc/motd", "~/motd", "bob", "-d",
     ""},
};

// Every field is checked on every case, so any field the line does not name must be left empty,
// not stale.
TEST(SplitXferCmd, FieldsAsAFormattedScan) {
  for (const SplitCase &c : splitcases) {
    SCOPED_TRACE(c.line);
    XferCommand cmd;
    EXPECT_EQ(splitxfercmd(c.line, &cmd), c.result);
    EXPECT_EQ(cmd.verb, c.verb);
    EXPECT_STREQ(cmd.fromfile, c.fromfile);
    EXPECT_STREQ(cmd.tofile, c.tofile);
    EXPECT_STREQ(cmd.user, c.user);
    EXPECT_STREQ(cmd.options, c.options);
    EXPECT_STREQ(cmd.spoolfile, c.spoolfile);
  }
}

// The limits are exact: file names pass at 79 and fail at 80, user at 19 and 20, options at 15 and
// 16.
TEST(SplitXferCmd, FieldLimitsAreExactAndNothingIsCut) {
  std::string n79(79, 'n'), n80(80, 'n');
  std::string u19(19, 'u'), u20(20, 'u');
  std::string o15(15, 'o'), o16(16, 'o');
  struct {
    std::string line;
    SplitResult result;
  } cases[] = {
      {"S " + n79 + " b u o " + n79, SplitResult::ok},
      {"S " + n80 + " b u o s", SplitResult::toolong},
      {"S a " + n80 + " u o s", SplitResult::toolong},
      {"S a b u o " + n80, SplitResult::toolong},
      {"S a b " + u19 + " o s", SplitResult::ok},
      {"S a b " + u20 + " o s", SplitResult::toolong},
      {"S a b u " + o15 + " s", SplitResult::ok},
      {"R a b u " + o16 + " s", SplitResult::toolong},
      // A long seventh word is not a field, nor the sixth of an R command.
      {"S a b u o s " + n80, SplitResult::ok},
      {"R a b u o " + n80, SplitResult::ok},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.line);
    XferCommand cmd;
    EXPECT_EQ(splitxfercmd(c.line.c_str(), &cmd), c.result);
    // Even when a field is too long, the verb is still taken from the first character.
    EXPECT_EQ(cmd.verb, c.line[0]);
    // A too-long line leaves all five fields empty rather than keeping a truncated part.
    if (c.result == SplitResult::toolong) {
      EXPECT_STREQ(cmd.fromfile, "");
      EXPECT_STREQ(cmd.tofile, "");
      EXPECT_STREQ(cmd.user, "");
      EXPECT_STREQ(cmd.options, "");
      EXPECT_STREQ(cmd.spoolfile, "");
    }
  }
}

TEST(FormatXferCmd, LineFormatAndLimit) {
  XferCommand cmd;
  cmd.verb = 'S';
  snprintf(cmd.fromfile, sizeof cmd.fromfile, "/u/f");
  snprintf(cmd.tofile, sizeof cmd.tofile, "~/f");
  snprintf(cmd.user, sizeof cmd.user, "alice");
  snprintf(cmd.options, sizeof cmd.options, "-c");
  snprintf(cmd.spoolfile, sizeof cmd.spoolfile, "D.0");
  char buf[CMDLINE_MAX + 1];
  // Single spaces between the six parts give 23 characters, and the count returned leaves out the
  // terminator.
  EXPECT_EQ(formatxfercmd(cmd, buf, sizeof buf), 23);
  EXPECT_STREQ(buf, "S /u/f ~/f alice -c D.0");
  char small[10];
  // Ten bytes cannot hold that line, so the result is -1 and the buffer holds an empty string.
  EXPECT_EQ(formatxfercmd(cmd, small, sizeof small), -1);
  EXPECT_STREQ(small, "");
}

}  // namespace

namespace {

// Every byte a word may hold survives the splitter as part of that word;
// every separator of the splitter and every non-printable byte is refused.
TEST(XferWordOk, OnlyPrintableBytesThatTheSplitterKeepsTogether) {
  // Bytes 1 to 255 are each put between 'a' and 'x'; byte 0 is left out because it would end the C
  // string. Splitting must still succeed for every one of them.
  for (int b = 1; b < 256; b++) {
    std::string word = std::string("a") + static_cast<char>(b) + "x";
    XferCommand cmd;
    std::string line = "S " + word + " ~/t u - D.0";
    ASSERT_EQ(splitxfercmd(line.c_str(), &cmd), SplitResult::ok);
    bool kept = word == cmd.fromfile && std::string(cmd.tofile) == "~/t";
    // Only words that are accepted must survive whole; refused bytes may split the word.
    if (xferwordok(word.c_str())) {
      EXPECT_TRUE(kept) << "byte " << b;
    }
    // The accepted range is 0x21 to 0x7e, so space and 0x7f are refused while '~' is accepted.
    EXPECT_EQ(xferwordok(word.c_str()), b >= 0x21 && b <= 0x7e) << "byte " << b;
  }
  struct {
    const char *text;
    bool ok;
  } cases[] = {
      {"", false},          {"a\vx\vu", false}, {"a\fb", false}, {"a b", false},
      {"a\tb", false},      {"a\rb", false},    {"\x7f", false}, {"caf\xc3\xa9", false},
      {"/u/f~!#.txt", true}, {"-d", true},      {"~", true},
  };
  for (const auto &c : cases) EXPECT_EQ(xferwordok(c.text), c.ok) << c.text;
  // A null pointer is refused.
  EXPECT_FALSE(xferwordok(nullptr));
}

}  // namespace
