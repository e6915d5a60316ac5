/*
 * Tests the configuration reader. splitfields breaks text into fields, honouring quotes and
 * backslashes. configline applies one "keyword=value" line: it matches the keyword against a
 * KeywordTable of ConfigRow entries and stores the value in the row's variable when the row's
 * program bits allow it. readconfigfile feeds a file through configline line by line.
 * resetkeywords restores every variable in a table to its default and clears the found marks.
 * Because the settings and tables are global, tests reset them before they run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/config.h"
#include "support/logging.h"

namespace {
// Runs configuration code with the log captured in a temporary file (the
// debug level above 1 makes each line "(n) message") and the console
// messages (standard error) captured separately: the echo of each log line
// is taken out of them.
struct Captured {
  // The log file's full text, each line with its "(n) " prefix.
  std::string log;
  // Standard error with the echo of each log line removed, so that only console-only messages
  // remain.
  std::string out;
};

// Rewinds first, since the file position sits after the last write.
std::string slurp(FILE *f) {
  std::string s;
  std::rewind(f);
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// After running the body, each log line's text after the first ") ", including its newline, is
// erased once from standard error. For example, "(0) Unknown keyword ...\n" removes "Unknown
// keyword ...\n" from the console output.
template <typename F>
Captured capture(F &&body) {
  FILE *log = std::tmpfile();
  logstate.stream = log;
  logstate.debuglevel = 2;
  testing::internal::CaptureStderr();
  body();
  Captured c;
  c.out = testing::internal::GetCapturedStderr();
  c.log = slurp(log);
  size_t at = 0;
  while (at < c.log.size()) {
    size_t end = c.log.find('\n', at);
    std::string echo = c.log.substr(c.log.find(") ", at) + 2, end + 1 - (c.log.find(") ", at) + 2));
    size_t pos = c.out.find(echo);
    if (pos != std::string::npos) c.out.erase(pos, echo.size());
    at = end + 1;
  }
  // Logging is reset before the temporary file is closed so that no stream pointer outlives it.
  resetlogging();
  std::fclose(log);
  return c;
}

// The copy is needed because splitfields writes terminators into the text it splits. Its count can
// exceed the array size, so the loop is bounded by both.
std::vector<std::string> split(const char *text) {
  std::string copy(text);
  char *fields[CONFIG_LIST_MAX];
  int n = splitfields(&copy[0], fields, CONFIG_LIST_MAX);
  std::vector<std::string> v;
  for (int i = 0; i < n && i < CONFIG_LIST_MAX; ++i) v.emplace_back(fields[i]);
  return v;
}

class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    resetlogging();
    resetkeywords(configtable);
  }
  void TearDown() override { resetkeywords(configtable); }
  // Defaults to the system file kind; known receives configline's result, which is false only when
  // the keyword is not in the table.
  Captured line(const char *text, int kind = CONFIG_SYSTEM, bool *known = nullptr) {
    return capture([&] {
      bool k = configline(text, kind, B_UUCICO, configtable, &configoptions);
      if (known) *known = k;
    });
  }
};
}  // namespace

// A single or double quote groups text, and the other kind of quote is copied literally inside it.
// A backslash escapes only a blank or a quote. A quote left open runs to the end of the text.
TEST(SplitFields, QuotesAndBackslashes) {
  struct Case {
    const char *text;
    std::vector<std::string> fields;
  } cases[] = {
      {"a \"b c\" 'd\"e' f\\ g", {"a", "b c", "d\"e", "f g"}},
      {"", {}},
      {"   \t ", {}},
      {"\"\" ATZ OK", {"", "ATZ", "OK"}},
      {"one\ntwo", {"one", "two"}},     // a line end ending a field is a separator
      {"one\n\ntwo", {"one"}},          // a line end where a field would start stops
      {"one \n two", {"one"}},
      {"a\\b c", {"a\\b", "c"}},        // backslash before an ordinary letter is kept
      {"x\\'y", {"x'y"}},
      {"end\\", {"end\\"}},             // trailing backslash is an ordinary character
      {"'open quote runs on", {"open quote runs on"}},
      {"it's \"a 'b'\"", {"its \"a b\""}},  // the other quote is copied
      {"\\\"q\\\"", {"\"q\""}},
      {"a\tb\vc\fd\re", {"a", "b", "c", "d", "e"}},
  };
  for (const Case &c : cases) EXPECT_EQ(split(c.text), c.fields) << "text: " << c.text;
}

TEST(SplitFields, CountsBeyondTheArrayWithoutWritingPastIt) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "w ";
  char *fields[3] = {nullptr, nullptr, nullptr};
  char *guard[2] = {nullptr, nullptr};
  // Only two slots are offered, so the 60 words are counted but only the first two are stored, and
  // the third slot stays null.
  EXPECT_EQ(splitfields(&text[0], fields, 2), 60);
  EXPECT_STREQ(fields[0], "w");
  EXPECT_STREQ(fields[1], "w");
  EXPECT_EQ(fields[2], nullptr);
  EXPECT_EQ(guard[0], nullptr);
}

TEST_F(ConfigTest, KeywordsIgnoreCaseValuesKeepIt) {
  line("NODENAME=Kremvax");
  EXPECT_EQ(settings.nodename, std::string("Kremvax"));
  EXPECT_TRUE(configtable.found("nodename"));
}

TEST_F(ConfigTest, WordAndTextValues) {
  // A word value keeps only its first token ("second" is dropped), while a text value loses only
  // its leading blanks.
  line("domain=kremvax.example  second");
  line("name=  Boris  Q. Badenov  ");
  line("editor=\tvi");
  EXPECT_EQ(settings.domain, std::string("kremvax.example"));
  EXPECT_EQ(settings.name, std::string("Boris  Q. Badenov  "));  // leading spaces only trimmed
  EXPECT_FALSE(settings.editor.has_value());  // not kept by uucico (mask 0110)
  EXPECT_TRUE(configtable.found("editor"));   // but accepted
  line("mushdir=/var/mail");
  EXPECT_EQ(settings.folders, std::nullopt);  // 0200 only: not kept here
  // With program bits 0x0200 both keywords store into settings.folders, and the later line wins,
  // giving "/n"; the captures only keep the output out of the console.
  Captured c = capture([] { configline("folders=/m", CONFIG_SYSTEM, 0x0200, configtable, &configoptions); });
  Captured d = capture([] { configline("mushdir=/n", CONFIG_SYSTEM, 0x0200, configtable, &configoptions); });
  EXPECT_EQ(settings.folders, std::string("/n"));  // one variable for both keywords
}

// Conversion and syntax faults go to the log at level 0. Bad options go only to standard error,
// with the name lowered. A system-only option is refused from a user file. Every case's keyword
// exists, so known stays true.
TEST_F(ConfigTest, LineFaultsAreLoggedExactly) {
  struct Case {
    const char *text;
    int kind;
    const char *log;
    const char *out;
  } cases[] = {
      {"nodename kremvax", CONFIG_SYSTEM,
       "(0) Missing equals sign after keyword \"nodename kremvax\", ignored\n", ""},
      {"spooldir=/tmp/x", CONFIG_USER, "(0) User specified system parameter \"spooldir\" ignored.\n", ""},
      {"packettimeout=abc", CONFIG_SYSTEM,
       "(0) Unable to convert \"packettimeout\" value \"abc\" to integer\n", ""},
      {"porttimeout=", CONFIG_SYSTEM, "(0) Unable to convert \"porttimeout\" value \"\" to integer\n", ""},
      {"nodename=   ", CONFIG_SYSTEM, "(0) No parameter given for keyword \"nodename\", ignored.\n", ""},
      {"options=no", CONFIG_SYSTEM, "", "Invalid or system option 'no' specified\n"},
      {"options=SysLog", CONFIG_USER, "", "Invalid or system option 'syslog' specified\n"},
      {"options=nosuch expert", CONFIG_USER, "", "Invalid or system option 'nosuch' specified\n"},
  };
  for (const Case &c : cases) {
    resetkeywords(configtable);
    bool known = false;
    Captured got = line(c.text, c.kind, &known);
    EXPECT_TRUE(known) << c.text;
    EXPECT_EQ(got.log, c.log) << c.text;
    EXPECT_EQ(got.out, c.out) << c.text;
  }
}

TEST_F(ConfigTest, UnknownKeywordIsReportedToTheCaller) {
  bool known = true;
  // The keyword is taken as "nodename " with a trailing blank, which matches no row, so nothing is
  // stored.
  line("nodename =x", CONFIG_SYSTEM, &known);  // the blank belongs to the keyword
  EXPECT_FALSE(known);
  EXPECT_FALSE(settings.nodename.has_value());
}

TEST_F(ConfigTest, IntegersAndPresence) {
  EXPECT_EQ(settings.packettimeout, 10);
  // A failed conversion stores 0 and leaves the keyword unmarked.
  line("packettimeout=letters");
  EXPECT_EQ(settings.packettimeout, 0);  // not the default
  EXPECT_FALSE(configtable.found("packettimeout"));
  line("porttimeout=0");
  EXPECT_TRUE(configtable.found("porttimeout"));
  // Leading blanks are skipped and trailing text is ignored, as it is for "-3x" giving -3.
  line("transferbuffer=  2048 bytes");
  EXPECT_EQ(settings.transferbuffer, 2048);
  line("maximumerrors=-3x");
  EXPECT_EQ(settings.maximumerrors, -3);
  line("maximumhops=70000");
  // 70000 does not fit in 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(settings.maximumhops, 4464);  // kept to 16 bits
}

TEST_F(ConfigTest, OptionsSetAndClearOnlyTheNamedFlags) {
  settings.options[OPT_DOSKEY] = 1;
  settings.options[OPT_EXPERT] = 1;
  // The "no" prefix clears a flag; any option not named keeps its value.
  line("options=syslog nodoskey");
  EXPECT_EQ(settings.options[OPT_SYSLOG], 1);
  EXPECT_EQ(settings.options[OPT_DOSKEY], 0);
  EXPECT_EQ(settings.options[OPT_EXPERT], 1);
  line("options=NOSYSLOG", CONFIG_USER);  // system-only: no effect from the user file
  EXPECT_EQ(settings.options[OPT_SYSLOG], 1);
  line("options=nosyslog");
  EXPECT_EQ(settings.options[OPT_SYSLOG], 0);
}

TEST_F(ConfigTest, ResetGivesTableDefaults) {
  line("nodename=x");
  line("transferbuffer=1");
  line("options=syslog");
  resetkeywords(configtable);
  Settings fresh;
  EXPECT_EQ(settings.nodename, std::nullopt);
  EXPECT_EQ(settings.transferbuffer, fresh.transferbuffer);
  EXPECT_EQ(settings.maximumerrors, fresh.maximumerrors);
  EXPECT_EQ(settings.maximumhops, fresh.maximumhops);
  EXPECT_EQ(settings.packettimeout, fresh.packettimeout);
  EXPECT_EQ(settings.porttimeout, fresh.porttimeout);
  EXPECT_EQ(settings.options[OPT_SYSLOG], 0);
  EXPECT_FALSE(configtable.found("nodename"));
  EXPECT_EQ(settings.keepfreepercent, 1);
  EXPECT_EQ(settings.keepfree, std::nullopt);
  EXPECT_EQ(settings.maxfilesize, std::nullopt);
  EXPECT_EQ(settings.remotedebug, fresh.remotedebug);
  EXPECT_EQ(settings.xqttimeout, 600);
  EXPECT_EQ(settings.xqtretry, 5760);
  EXPECT_EQ(settings.xqtmaxage, 7);
  EXPECT_EQ(settings.sendmail, std::nullopt);
  EXPECT_EQ(settings.lockwait, 10);
  EXPECT_EQ(settings.maxrefused, 100);
  EXPECT_EQ(settings.ipacketsize, 1024);
  EXPECT_EQ(settings.iwindow, 16);
  EXPECT_EQ(settings.maxoutput, std::nullopt);
  EXPECT_EQ(settings.ichannels, 7);
  // The table holds 57 keywords and the options list 23 names.
  EXPECT_EQ(configtable.size(), 57u);
  EXPECT_EQ(configoptions.count, 23u);
}

// A small table with list rows, as the modem and permissions files use.
namespace {
// Globals bound to listrows; timeout's default of 40 comes from its row's fourth field.
struct ListVars {
  ConfigList chat, commands;
  OptText device;
  int16_t timeout = 0;
} listvars;
// CF_LIST splits like splitfields while CF_CLIST splits at colons. timeout has no program bit, yet
// the file test expects it stored when reading for B_UUCICO.
const ConfigRow listrows[] = {
    {"chat", &listvars.chat, CF_LIST | B_UUCICO},
    {"commands", &listvars.commands, CF_CLIST | B_UUCICO},
    {"device", &listvars.device, CF_TOKEN | CF_REQUIRED | B_UUCICO},
    {"timeout", &listvars.timeout, CF_INTEGER, 40},
};
}  // namespace

TEST(ConfigLists, ListValues) {
  KeywordTable table(listrows);
  resetkeywords(table);
  EXPECT_EQ(listvars.timeout, 40);
  Captured c = capture([&] {
    configline("chat=\"\" ATZ OK", CONFIG_MODEM, B_UUCICO, table, nullptr);
    configline("commands=rmail:rnews:uux", CONFIG_MODEM, B_UUCICO, table, nullptr);
  });
  ASSERT_TRUE(listvars.chat.has_value());
  // The quoted empty field is kept as an empty string.
  EXPECT_EQ(*listvars.chat, (std::vector<std::string>{"", "ATZ", "OK"}));
  EXPECT_EQ(*listvars.commands, (std::vector<std::string>{"rmail", "rnews", "uux"}));
  EXPECT_TRUE(table.found("chat"));

  resetkeywords(table);
  // An empty list is logged and leaves the variable without a value, so "none" differs from an
  // empty vector.
  c = capture([&] { configline("chat=  ", CONFIG_MODEM, B_UUCICO, table, nullptr); });
  EXPECT_EQ(c.log, "(0) No parameters given for keyword \"chat\"\n");
  EXPECT_FALSE(listvars.chat.has_value());  // none stays distinguishable
  EXPECT_FALSE(table.found("chat"));
}

TEST(ConfigLists, FortyNineFieldsAcceptedFiftyIsTheFailureExit) {
  KeywordTable table(listrows);
  std::string ok = "chat=", bad = "commands=";
  for (int i = 0; i < 49; ++i) ok += "x ";
  for (int i = 0; i < 50; ++i) bad += "y:";
  capture([&] { configline(ok.c_str(), CONFIG_MODEM, B_UUCICO, table, nullptr); });
  EXPECT_EQ(listvars.chat->size(), 49u);
  // The 50-field list makes configline end the process with status 69, so it runs in a forked
  // child. There, logging is reset so that its output goes to the default stream.
  EXPECT_EXIT(
      {
        resetlogging();
        configline(bad.c_str(), CONFIG_MODEM, B_UUCICO, table, nullptr);
      },
      testing::ExitedWithCode(69), "");
}

TEST(ConfigFile, ReadsLinesSkipsCommentsAndCutsLongLines) {
  KeywordTable table(listrows);
  resetkeywords(table);
  FILE *f = std::tmpfile();
  std::string longval(600, 'a');
  // The comment and empty lines are skipped and the keyword case is ignored. "ttyS0 extra" keeps
  // only "ttyS0", and the later long line replaces it. The message names the system configuration
  // file even though the kind is CONFIG_MODEM.
  std::fputs("# comment=1\n\nDevice=ttyS0 extra\nbogus=1\nTIMEOUT=7\n", f);
  std::fprintf(f, "device=%s\n", longval.c_str());
  std::rewind(f);
  Captured c = capture([&] { readconfigfile(f, CONFIG_MODEM, B_UUCICO, table, nullptr); });
  std::fclose(f);
  EXPECT_EQ(listvars.timeout, 7);
  // The 511-character first part sets device; the rest is a line of its own.
  EXPECT_EQ(listvars.device, std::string(504, 'a'));
  // "device=" (7 characters) plus 504 a's fills the 511-character piece; the other 600 - 504 = 96
  // a's form a line with no "=".
  std::string rest(600 - 504, 'a');
  EXPECT_EQ(c.log, "(0) Unknown keyword \"bogus\" in system configuration file ignored\n"
                   "(0) Missing equals sign after keyword \"" + rest + "\", ignored\n");
}

// A file written with CR LF line ends: the CR belongs to no value, text
// values included (a dial prefix "ATDT\r" would dial the CR).
TEST(ConfigFile, CrLfLineEndsLeaveNoCrInValues) {
  resetkeywords(configtable);
  FILE *f = std::tmpfile();
  // The empty "\r\n" line is skipped without a log entry, and the blank before "\r" in the path
  // value is kept.
  std::fputs("name=Test User\r\n\r\npath=/bin \r\nmaximumerrors=7\r\nnodename=osprey\r\n", f);
  std::rewind(f);
  Captured c = capture([&] { readconfigfile(f, CONFIG_SYSTEM, B_UUCICO, configtable, &configoptions); });
  std::fclose(f);
  EXPECT_EQ(settings.name, std::string("Test User"));
  EXPECT_EQ(settings.path, std::string("/bin "));
  EXPECT_EQ(settings.maximumerrors, 7);
  EXPECT_EQ(settings.nodename, std::string("osprey"));
  EXPECT_EQ(c.log, "");
  resetkeywords(configtable);
}

TEST(ConfigFile, UserKindNamesUserFile) {
  KeywordTable table(listrows);
  FILE *f = std::tmpfile();
  // The final line is parsed even without a newline, and a user kind makes the message name the
  // user configuration file.
  std::fputs("Nope=1", f);  // no line end at the end of the file
  std::rewind(f);
  Captured c = capture([&] { readconfigfile(f, CONFIG_USER, B_UUCICO, table, nullptr); });
  std::fclose(f);
  EXPECT_EQ(c.log, "(0) Unknown keyword \"nope\" in user configuration file ignored\n");
}
