/*
 * Tests the table of users read from "passwd" in the configured directory. checkuser looks an id
 * up without regard to case and reads the file on its first call only. nextfield splits each line
 * at colons, and usercmp orders the entries. The local user named by the settings is always
 * present, and a passwd line may fill it in. Each test gets its own directory and a temporary log,
 * so it can assert on the exact lines logged about duplicates, overlong lines or a missing file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/logging.h"
#include "support/settings.h"
#include "support/usertabl.h"

namespace {

// A configuration directory of its own for each test, with the settings
// that describe the local user.
class UserTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velk-usertabl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    resetsettings();
    // The table is read once, so it must be emptied or one test's users would leak into the next.
    resetusertable();
    resetlogging();
    settings.confdir = dir_;
    settings.mailbox = "postmaster";
    settings.name = "Local Admin";
    settings.home = "/home/Admin";
    settings.pubdir = "/var/spool/Pub";
    log_ = tmpfile();
    logstate.stream = log_;
    logstate.debuglevel = 2;  // "(n) " prefixes, nothing below level 2
  }
  void TearDown() override {
    resetlogging();
    fclose(log_);
    // rmdir needs an empty directory, and a test that wrote no passwd just has this unlink fail.
    unlink((dir_ + "/passwd").c_str());
    rmdir(dir_.c_str());
    resetusertable();
    resetsettings();
  }
  void writepasswd(const std::string &text) {
    FILE *f = fopen((dir_ + "/passwd").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  std::string logtext() {
    std::string s;
    // Each call rereads the log from its start, so repeated calls return the whole text.
    rewind(log_);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, log_)) > 0) s.append(buf, n);
    return s;
  }
  std::vector<std::string> uids() {
    std::vector<std::string> v;
    // Returns ids in table order, which is the sorted order the tests check.
    for (const UserEntry &u : usertable.users) v.push_back(u.uid);
    return v;
  }
  std::string dir_;
  FILE *log_ = nullptr;
};

TEST_F(UserTableTest, IdsMatchWithoutRegardToCaseAndKeepTheirSpelling) {
  writepasswd("fred:secret:17:x:Fred Bloggs:/home/fred:uucp\n");
  for (const char *asked : {"fred", "FRED", "fReD"}) {
    UserEntry *u = checkuser(asked);
    ASSERT_NE(u, nullptr) << asked;
    // Any spelling finds the entry, and the stored id keeps the file's spelling.
    EXPECT_EQ(u->uid, "fred");
  }
  UserEntry *u = checkuser("fred");
  EXPECT_EQ(u->password, "secret");
  EXPECT_EQ(u->number, "17");
  EXPECT_EQ(u->realname, "Fred Bloggs");
  EXPECT_EQ(u->homedir, "/home/fred");
  EXPECT_EQ(u->shell, "uucp");
  // Neither a longer nor a shorter id matches: no prefix matching.
  EXPECT_EQ(checkuser("freddy"), nullptr);
  EXPECT_EQ(checkuser("fre"), nullptr);
}

TEST_F(UserTableTest, DuplicatesByCaseKeepTheFirstLineAndAreReported) {
  // The second line differs only in case, so it is dropped and reported at level 0.
  writepasswd("Fred:one:1::First:/h1:sh1\nFRED:two:2::Second:/h2:sh2\n");
  UserEntry *u = checkuser("fred");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->uid, "Fred");
  EXPECT_EQ(u->password, "one");
  EXPECT_EQ(u->realname, "First");
  EXPECT_EQ(u->shell, "sh1");
  std::string dir = dir_;
  EXPECT_NE(logtext().find("(0) loaduser: Duplicate entry for 'FRED' in '" + dir + "/passwd' ignored\n"),
            std::string::npos)
      << logtext();
  // Two entries: "Fred" and the local user "postmaster".
  EXPECT_EQ(UserElements(), 2u);
}

TEST_F(UserTableTest, LineWithoutPasswordIsOverlaidByALaterOne) {
  // The first line's password is "*", so the later line overlays it instead of being a duplicate.
  // Its empty fields keep the earlier values.
  writepasswd("anne:*:5::Anne A:/h/a:uucp\nanne:pw:6::::/bin/ksh\n");
  UserEntry *u = checkuser("ANNE");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->password, "pw");
  EXPECT_EQ(u->number, "6");
  EXPECT_EQ(u->realname, "Anne A");  // empty field keeps the earlier value
  EXPECT_EQ(u->homedir, "/h/a");
  EXPECT_EQ(u->shell, "/bin/ksh");
  EXPECT_EQ(logtext().find("Duplicate"), std::string::npos);
}

TEST_F(UserTableTest, LocalUserComesFromTheSettings) {
  // The local user exists without a passwd line. Its password and number are null, its name and
  // home come from the settings, and its shell is "uucp".
  writepasswd("fred:pw\n");
  UserEntry *u = checkuser("Postmaster");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->uid, "postmaster");
  EXPECT_FALSE(u->password);
  EXPECT_FALSE(u->number);
  EXPECT_EQ(u->realname, "Local Admin");
  EXPECT_EQ(u->homedir, "/home/Admin");
  EXPECT_EQ(u->shell, "uucp");
}

TEST_F(UserTableTest, PasswordLineFillsInTheLocalUser) {
  // Non-empty fields of the line replace the local user's values, the empty name keeps "Local
  // Admin", and no second entry is made.
  writepasswd("postmaster:pm::::/other:/bin/sh\n");
  UserEntry *u = checkuser("postmaster");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->password, "pm");
  EXPECT_EQ(u->realname, "Local Admin");
  EXPECT_EQ(u->homedir, "/other");
  EXPECT_EQ(u->shell, "/bin/sh");
  EXPECT_EQ(UserElements(), 1u);
}

TEST_F(UserTableTest, BareUserIdGetsEveryDefault) {
  writepasswd("solo\n");
  UserEntry *u = checkuser("solo");
  ASSERT_NE(u, nullptr);
  EXPECT_FALSE(u->password);
  EXPECT_FALSE(u->number);
  EXPECT_EQ(u->realname, "????");
  EXPECT_EQ(u->homedir, "/var/spool/Pub");
  EXPECT_EQ(u->shell, "uucp");
  EXPECT_EQ(u->security, nullptr);
}

TEST_F(UserTableTest, CommentsEmptyLinesAndEmptyIdsAreSkippedQuietly) {
  // The comment line, the empty line and the empty id are dropped without a log line. Leading
  // spaces stay part of "  blank", and "last" is read without a final line feed.
  writepasswd("# comment:pw\n\n:pw:1::Nobody:/x:sh\n  blank:pw\nlast:pw");
  checkuser("last");
  EXPECT_EQ(uids(), (std::vector<std::string>{"  blank", "last", "postmaster"}));
  EXPECT_EQ(checkuser("last")->password, "pw");  // no line feed at the end
  EXPECT_EQ(logtext(), "");
}

TEST_F(UserTableTest, CarriageReturnBeforeLineFeedIsNotPartOfTheLine) {
  // Without removing the carriage return, the shell would read "uucp\r".
  writepasswd("dos:pw:1::Dos User:/h:uucp\r\n");
  EXPECT_EQ(checkuser("dos")->shell, "uucp");
}

TEST_F(UserTableTest, DriveLetterColonStaysInItsField) {
  // "C:\UUCP\ONE" keeps its colon because a backslash follows it, while "C:name" splits into "C"
  // and "name".
  writepasswd("one:pw:1::One:C:\\UUCP\\ONE:uucp\ntwo:pw:2::Two:C:name\n");
  UserEntry *one = checkuser("one");
  EXPECT_EQ(one->homedir, "C:\\UUCP\\ONE");
  EXPECT_EQ(one->shell, "uucp");
  UserEntry *two = checkuser("two");
  EXPECT_EQ(two->homedir, "C");
  EXPECT_EQ(two->shell, "name");
}

TEST_F(UserTableTest, WithoutPasswordFileOnlyTheLocalUserExists) {
  // Level 2 is needed for the missing-file message to reach the log.
  logstate.debuglevel = 2;
  EXPECT_NE(checkuser("POSTMASTER"), nullptr);
  EXPECT_EQ(checkuser("fred"), nullptr);
  EXPECT_EQ(UserElements(), 1u);
  EXPECT_EQ(logtext(), "(2) loaduser: Cannot open password file " + dir_ + "/passwd\n");
}

TEST_F(UserTableTest, SortedWithLettersBeforeUnderscore) {
  // Letters compare as upper case, so '_' (above 'Z') sorts after every letter: "a_b" comes after
  // "axb".
  writepasswd("a_b:p\naxb:p\nAwb:p\nzed:p\nA:p\n");
  checkuser("zed");
  EXPECT_EQ(uids(), (std::vector<std::string>{"A", "Awb", "axb", "a_b", "postmaster", "zed"}));
  for (const char *id : {"a", "awb", "AXB", "A_B", "Zed"}) EXPECT_NE(checkuser(id), nullptr) << id;
}

TEST_F(UserTableTest, LoadedOnceEvenIfTheFileChanges) {
  writepasswd("fred:pw\n");
  // The second write is never read, because the table is already loaded.
  ASSERT_NE(checkuser("fred"), nullptr);
  writepasswd("george:pw\n");
  EXPECT_EQ(checkuser("george"), nullptr);
  EXPECT_NE(checkuser("fred"), nullptr);
}

TEST_F(UserTableTest, OverlongLineIsRefusedWholeAndItsTailIsNotALine) {
  // 511 characters are accepted; the 512-character line would have put
  // "evil" at the start of a second line if its tail were read as a line.
  std::string fits = "long:pw:1::" + std::string(511 - 11 - 2, 'n') + ":/";
  // 11 + 498 + 2 = 511 characters, the longest line accepted.
  ASSERT_EQ(fits.size(), 511u);
  // "bad:pw:1::" is 10 characters, so 10 + 501 puts "evil" at offset 511, the 512th character. The
  // whole line must be refused and its remainder skipped up to the line feed.
  std::string overlong = "bad:pw:1::" + std::string(501, 'x') + "evil:pw::::/:/bin/sh";
  ASSERT_EQ(overlong.substr(511, 5), "evil:");
  writepasswd(fits + "\n" + overlong + "\nnext:pw\n");
  EXPECT_NE(checkuser("long"), nullptr);
  // The 511th character, "/", is kept as the home directory.
  EXPECT_EQ(checkuser("long")->homedir, "/");
  EXPECT_EQ(checkuser("bad"), nullptr);
  EXPECT_EQ(checkuser("evil"), nullptr);
  EXPECT_NE(checkuser("next"), nullptr);
  EXPECT_NE(logtext().find("(0) loaduser: Line longer than 511 characters in " + dir_ + "/passwd ignored"),
            std::string::npos);
}

TEST_F(UserTableTest, UserTableGrowsPastItsInitialRoom) {
  std::string text;
  // 150 ids plus the local user give 151 entries.
  for (int i = 0; i < 150; i++) text += "u" + std::to_string(i) + ":pw\n";
  writepasswd(text);
  EXPECT_NE(checkuser("u149"), nullptr);
  EXPECT_EQ(UserElements(), 151u);
}

// An empty id makes checkuser end the process with code 69.
TEST(UserTableDeathTest, EmptyIdIsAProgramError) {
  EXPECT_EXIT(
      {
        resetlogging();
        checkuser("");
      },
      ::testing::ExitedWithCode(69), "");
}

// Only A–Z and a–z are folded, to upper case: "a_" > "az" because '_' is above 'Z', and "\xe9" and
// "\xc9" stay unequal.
TEST(UserIdCompare, FoldsLettersOnly) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0},   {"abc", "abd", -1}, {"ab", "abc", -1}, {"a_", "az", 1},
      {"a`", "aZ", 1},     {"a[", "A", 1},     {"", "", 0},       {"\xe9", "\xc9", 1},
      {"Z", "a", 1},
  };
  for (const Case &c : cases) {
    int r = usercmp(c.a, c.b);
    // Only the sign of the result is specified, so it is reduced to -1, 0 or 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// nextfield works like strtok: the buffer on the first call, then null with the saved position. An
// empty field, and the end, give null. A single letter followed by ":/" or ":\" stays in its
// field, while a digit ("1:/x") or two letters ("ab:/c") split.
TEST(NextField, SplitsAtColonsWithTheDriveLetterRule) {
  struct Case {
    const char *text;
    std::vector<const char *> fields;  // nullptr for an empty field
  } cases[] = {
      {"a:b:c", {"a", "b", "c", nullptr}},
      {"a::c", {"a", nullptr, "c", nullptr}},
      {"a:", {"a", nullptr, nullptr}},
      {"", {nullptr, nullptr}},
      {"c:/x:y", {"c:/x", "y", nullptr}},
      {"C:\\dir\\f:z", {"C:\\dir\\f", "z", nullptr}},
      {"c:name", {"c", "name", nullptr}},
      {"c:", {"c", nullptr}},
      {"1:/x", {"1", "/x", nullptr}},
      {"x:/a:c:/b", {"x:/a", "c:/b", nullptr}},
      {"ab:/c", {"ab", "/c", nullptr}},
  };
  for (const Case &c : cases) {
    // A writable copy is needed because the fields are cut out of the buffer in place.
    std::vector<char> buf(c.text, c.text + strlen(c.text) + 1);
    char *save = nullptr;
    for (size_t i = 0; i < c.fields.size(); i++) {
      char *f = nextfield(i == 0 ? buf.data() : nullptr, &save);
      if (c.fields[i] == nullptr)
        EXPECT_EQ(f, nullptr) << c.text << " field " << i;
      else
        EXPECT_STREQ(f, c.fields[i]) << c.text << " field " << i;
    }
  }
}

}  // namespace
