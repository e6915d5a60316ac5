/*
 * Checks expand_path against a passwd file written into a fresh configuration directory, with
 * logging sent to a temporary stream at debug level 2. The table test copies each input into an
 * EXPATH_SIZE buffer because expansion rewrites it in place. On success the call returns that same
 * buffer; on refusal it returns nullptr and the test compares only the level-0 text logged during
 * that call. The other two tests cover a missing current directory, which falls back to the
 * process's working directory, and results that would not fit in the buffer.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/expath.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/usertabl.h"

namespace {

class ExpandPathTest : public ::testing::Test {
 protected:
  // The passwd file is written before the settings are reset and confdir is pointed at it, so
  // `~user` lookups read this file and no system file.
  void SetUp() override {
    char tmpl[] = "/tmp/velk-expath-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    FILE *f = fopen((dir_ + "/passwd").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The second user's home uses backslashes and ends in one; the table expects it turned into
    // "C:/Users/Win/" with no doubled separator before the tail.
    fputs("fred:pw:1::Fred:/home/Fred:uucp\nwin:pw:2::Win:C:\\Users\\Win\\:uucp\n", f);
    fclose(f);
    resetsettings();
    resetusertable();
    resetlogging();
    settings.confdir = dir_;
    settings.mailbox = "postmaster";
    log_ = tmpfile();
    logstate.stream = log_;
    logstate.debuglevel = 2;
  }
  // The passwd file is unlinked before rmdir because rmdir fails on a directory that is not empty.
  void TearDown() override {
    resetlogging();
    fclose(log_);
    unlink((dir_ + "/passwd").c_str());
    rmdir(dir_.c_str());
    resetusertable();
    resetsettings();
  }
  // Reads from the start of the stream, so the result holds everything logged since SetUp; callers
  // cut off the part before their own mark.
  std::string logtext() {
    std::string s;
    rewind(log_);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, log_)) > 0) s.append(buf, n);
    return s;
  }
  std::string dir_;
  FILE *log_ = nullptr;
};

// Either out or msg is set: out gives the expected rewritten text, and msg gives the expected
// logged line without its "(0) " prefix and newline.
struct Case {
  const char *in, *cur, *home, *ext;
  const char *out;  // nullptr: refused
  const char *msg;  // level 0 message when refused
};

// Some worked rows: home "/pub/" with "~/x" gives "/pub/x", so the trailing slash is not doubled.
// "rel/Name" under "/Cur" or "/Cur/" gives "/Cur/rel/Name", while under "." it stays relative. The
// extension is added only when the last component has no dot, so "dir.d/name" becomes
// "dir.d/name.txt" and "d/n.c" is left as it is.
TEST_F(ExpandPathTest, Table) {
  const Case cases[] = {
      {"/abs/Path", ".", "/pub", nullptr, "/abs/Path", nullptr},
      {"\\abs\\Path", "/cur", "/pub", nullptr, "/abs/Path", nullptr},
      {"C:/Spool/Work", ".", "/pub", nullptr, "C:/Spool/Work", nullptr},
      {"C:\\Spool\\Work", "/cur", "/pub", nullptr, "C:/Spool/Work", nullptr},
      {"c:work", ".", "/pub", nullptr, nullptr,
       "expand_path: Invalid path \"c:work\"; relative path on non-default drive.  "
       "(Use full path for file.)"},
      {"~/incoming/File.TXT", ".", "C:\\PUB", nullptr, "C:/PUB/incoming/File.TXT", nullptr},
      {"~/incoming/File.TXT", ".", "/var/Pub", nullptr, "/var/Pub/incoming/File.TXT", nullptr},
      {"~/x", ".", "/pub/", nullptr, "/pub/x", nullptr},
      {"~/", ".", "/pub", nullptr, "/pub/", nullptr},
      {"~", ".", "/pub", nullptr, nullptr, "expand_path: path \"~\" illegal"},
      {"~fred", ".", "/pub", nullptr, nullptr, "expand_path: path \"~fred\" illegal"},
      {"~fred/Mail/x", ".", "/pub", nullptr, "/home/Fred/Mail/x", nullptr},
      {"~FRED/x", "/cur", "/pub", nullptr, "/home/Fred/x", nullptr},
      {"~win\\a", ".", "/pub", nullptr, "C:/Users/Win/a", nullptr},
      {"~nobody/x", ".", "/pub", nullptr, nullptr, "expand_path: User \"nobody\" is invalid"},
      {"rel/Name", ".", "/pub", nullptr, "rel/Name", nullptr},
      {"rel\\Name", ".", "/pub", nullptr, "rel/Name", nullptr},
      {"rel/Name", "/Cur/", "/pub", nullptr, "/Cur/rel/Name", nullptr},
      {"rel/Name", "/Cur", "/pub", nullptr, "/Cur/rel/Name", nullptr},
      {"rel", "D:\\Cur\\Dir", "/pub", nullptr, "D:/Cur/Dir/rel", nullptr},
      {"dir/name", ".", "/pub", "txt", "dir/name.txt", nullptr},
      {"dir.d/name", "/c", "/pub", "txt", "/c/dir.d/name.txt", nullptr},
      {"d/n.c", ".", "/pub", "txt", "d/n.c", nullptr},
      {"name", ".", "/pub", "txt", "name.txt", nullptr},
  };
  for (const Case &c : cases) {
    char buf[EXPATH_SIZE];
    snprintf(buf, sizeof buf, "%s", c.in);
    // Flushing before ftell makes the mark the true end of earlier output, so substr(mark) holds
    // only what this case logs.
    fflush(log_);
    long mark = ftell(log_);
    char *r = expand_path(buf, c.cur, c.home, c.ext);
    if (c.out != nullptr) {
      // A successful call returns the buffer it was given, not a copy.
      EXPECT_EQ(r, buf) << c.in;
      EXPECT_STREQ(buf, c.out) << c.in;
    } else {
      EXPECT_EQ(r, nullptr) << c.in;
      std::string text = logtext().substr(mark);
      EXPECT_EQ(text, std::string("(0) ") + c.msg + "\n") << c.in;
    }
  }
}

// A null current directory is resolved with the process's working directory, so the test moves
// into dir_ and expects dir_ + "/Sub/File".
TEST_F(ExpandPathTest, RelativeWithoutCurrentDirectoryUsesTheWorkingDirectory) {
  char cwd[256];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  char buf[EXPATH_SIZE] = "Sub/File";
  char *r = expand_path(buf, nullptr, "/pub", nullptr);
  // The old directory is restored before the ASSERT below, so a failure cannot leave later tests
  // running in dir_.
  EXPECT_EQ(chdir(cwd), 0);
  ASSERT_EQ(r, buf);
  EXPECT_EQ(std::string(buf), dir_ + "/Sub/File");
}

TEST_F(ExpandPathTest, ResultsThatDoNotFitAreRefusedAndLeaveTheName) {
  // prefix "/h/" (3) + tail: 76 characters give 79 and fit; 77 do not.
  std::string fits = "~/" + std::string(76, 'a');
  // With the "/h" prefix this is 3 + 77 = 80 characters, one more than the 79 shown to fit.
  std::string toolong = "~/" + std::string(77, 'a');
  char buf[EXPATH_SIZE];
  snprintf(buf, sizeof buf, "%s", fits.c_str());
  ASSERT_EQ(expand_path(buf, ".", "/h", nullptr), buf);
  EXPECT_EQ(strlen(buf), 79u);
  snprintf(buf, sizeof buf, "%s", toolong.c_str());
  EXPECT_EQ(expand_path(buf, ".", "/h", nullptr), nullptr);
  // A refused expansion leaves the caller's buffer holding the original name.
  EXPECT_EQ(std::string(buf), toolong);
  EXPECT_NE(logtext().find("(0) expand_path: Path \"" + toolong + "\" too long after expansion\n"),
            std::string::npos);

  // an extension that would not fit
  std::string name(77, 'b');
  snprintf(buf, sizeof buf, "%s", name.c_str());
  // Adding ".txt" to 77 characters gives 81, which is refused; 75 + 4 = 79 fits.
  EXPECT_EQ(expand_path(buf, ".", "/h", "txt"), nullptr);
  EXPECT_EQ(std::string(buf), name);
  name = std::string(75, 'b');
  snprintf(buf, sizeof buf, "%s", name.c_str());
  EXPECT_EQ(expand_path(buf, ".", "/h", "txt"), buf);
  EXPECT_EQ(std::string(buf), name + ".txt");
}

}  // namespace
