/*
 * Tests the loader of the permissions file through the PermissionsTest fixture. load() hands it
 * the file text, and the assertions expect 1 when every entry is accepted and 0 when an entry
 * fails. hostsec() and usersec() then look up the entry attached to a machine or login, and
 * logged() and logtext() check the captured log. The expected values show the fixture's defaults:
 * local name "mysys", public directory "/var/spool/Pub", commands rmail and rnews, and a user fred
 * whose home is /home/Fred. Entries pile up in shared security and host state, so looping tests
 * reset that state before each case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "permfixture.h"

namespace {

using Dirs = std::vector<DirAccess>;

// A colon list after MACHINE attaches one entry to every named host, so both lookups return the
// same pointer, and an unlisted host finds nothing.
TEST_F(PermissionsTest, TwoHostsShareOneEntryWithOnlyTheListedDirectories) {
  ASSERT_EQ(load("MACHINE=alpha:beta READ=/uucp/pub:/tmp\n"), 1);
  SecurityEntry *e = hostsec("alpha");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(hostsec("beta"), e);
  EXPECT_EQ(hostsec("gamma"), nullptr);
  // The list is kept sorted by path, so /tmp comes first although it was listed second; the third
  // field is 1 for a grant.
  EXPECT_EQ(e->dirlist, (Dirs{{"/tmp", READ, 1}, {"/uucp/pub", READ, 1}}));
  EXPECT_EQ(e->myname, "mysys");
  EXPECT_EQ(e->pubdir, "/var/spool/Pub");
  EXPECT_EQ(e->commands, (std::vector<std::string>{"rmail", "rnews"}));
  EXPECT_TRUE(e->validate.empty());
  // With no flag words given, all four flags stay false.
  EXPECT_FALSE(e->request || e->sendfiles || e->callback || e->local);
}

// An entry with no READ or WRITE gets its public directory for both modes, and the login lookup
// ignores letter case ("FRED" finds fred).
TEST_F(PermissionsTest, LoginAloneGetsThePublicDirectoryBothWays) {
  ASSERT_EQ(load("LOGNAME=fred\n"), 1);
  SecurityEntry *e = usersec("FRED");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->dirlist, (Dirs{{"/var/spool/Pub", READ, 1}, {"/var/spool/Pub", WRITE, 1}}));
  EXPECT_EQ(usersec("uualpha"), nullptr);
}

// PUBDIR replaces the default both as the entry's pubdir and as the directory granted when none is
// listed.
TEST_F(PermissionsTest, EntryPubdirIsTheDefaultDirectory) {
  ASSERT_EQ(load("LOGNAME=fred PUBDIR=/srv/In MYNAME=alias\n"), 1);
  SecurityEntry *e = usersec("fred");
  EXPECT_EQ(e->pubdir, "/srv/In");
  EXPECT_EQ(e->myname, "alias");
  EXPECT_EQ(e->dirlist, (Dirs{{"/srv/In", READ, 1}, {"/srv/In", WRITE, 1}}));
}

// The cases show how paths are normalised. A trailing slash is dropped, so "/" becomes "". Empty
// fields between colons vanish and backslashes become slashes. A drive prefix stays joined only
// when a slash or backslash follows the colon. "~/" expands to the pubdir and "~user" to that
// user's home. The NO prefix gives 0 (deny), and sorting is bytewise by path, then READ before
// WRITE.
TEST_F(PermissionsTest, DirectoryListsBuildSortedElements) {
  struct Case {
    const char *entry;
    Dirs dirs;
  } cases[] = {
      {"READ=/ NOREAD=/secret", {{"", READ, 1}, {"/secret", READ, 0}}},
      {"READ=/a WRITE=/a", {{"/a", READ, 1}, {"/a", WRITE, 1}}},
      {"WRITE=/a READ=/a/", {{"/a", READ, 1}, {"/a", WRITE, 1}}},
      {"READ=/a::/b", {{"/a", READ, 1}}},
      {"READ=/a: WRITE=:/b", {{"/a", READ, 1}}},
      {"READ=\\dos\\dir\\", {{"/dos/dir", READ, 1}}},
      {"READ=C:/Dos:d:\\x", {{"C:/Dos", READ, 1}, {"d:/x", READ, 1}}},
      {"READ=c:name", {{"c", READ, 1}, {"name", READ, 1}}},
      {"READ=~/in:~fred/Out NOWRITE=rel/dir",
       {{"/home/Fred/Out", READ, 1}, {"/var/spool/Pub/in", READ, 1}, {"rel/dir", WRITE, 0}}},
      // Letter case is kept and distinguishes directories.
      {"READ=/Pub NOREAD=/pub WRITE=/PUB", {{"/PUB", WRITE, 1}, {"/Pub", READ, 1}, {"/pub", READ, 0}}},
  };
  for (const Case &c : cases) {
    // Without the reset, the second case's MACHINE=alpha would be a duplicate host id and fail.
    resetsecurity();
    resethosttable();
    ASSERT_EQ(load(std::string("MACHINE=alpha ") + c.entry + "\n"), 1) << c.entry << logtext();
    ASSERT_NE(hostsec("alpha"), nullptr);
    EXPECT_EQ(hostsec("alpha")->dirlist, c.dirs) << c.entry;
  }
}

TEST_F(PermissionsTest, DirectoryListGrowsPastItsFirstRoom) {
  std::string list;
  Dirs want;
  // Builds "/dz:/dy:...:/da", listed in reverse so the loader must both sort and hold 52 elements
  // (26 READ plus 26 NOWRITE).
  for (char c = 'z'; c >= 'a'; c--) {
    list += std::string(list.empty() ? "" : ":") + "/d" + c;
  }
  for (char c = 'a'; c <= 'z'; c++) want.push_back({std::string("/d") + c, READ, 1});
  for (char c = 'a'; c <= 'z'; c++) want.push_back({std::string("/d") + c, WRITE, 0});
  // Mirrors the loader's order, path first and then mode, which relies on READ comparing below
  // WRITE.
  std::sort(want.begin(), want.end(), [](const DirAccess &a, const DirAccess &b) {
    return a.path != b.path ? a.path < b.path : a.mode < b.mode;
  });
  ASSERT_EQ(load("MACHINE=alpha READ=" + list + " NOWRITE=" + list + "\n"), 1);
  EXPECT_EQ(hostsec("alpha")->dirlist, want);
}

// Any of these failures makes load return 0. The duplicate check sees "/a" and "/a/" as one path,
// and "~nobody" or a bare "~" names no home, so the path is invalid.
TEST_F(PermissionsTest, DirectoryErrorsFailTheEntry) {
  struct Case {
    const char *entry;
    const char *message;
  } cases[] = {
      {"READ=/a NOREAD=/a", "(0) InitDir: Duplicate directory /a/"},
      {"READ=/a:/b:/a/", "(0) InitDir: Duplicate directory /a/"},
      {"READ=/x:~nobody/in", "(0) InitDir: Path \"~nobody/in\" is invalid."},
      {"WRITE=~", "(0) InitDir: Path \"~\" is invalid."},
  };
  for (const Case &c : cases) {
    resetsecurity();
    resethosttable();
    EXPECT_EQ(load(std::string("MACHINE=alpha ") + c.entry + "\n"), 0) << c.entry;
    EXPECT_TRUE(logged(c.message)) << c.entry << "\n" << logtext();
  }
}

TEST_F(PermissionsTest, OverlongDirectoryIsInvalid) {
  // A slash plus 79 characters makes an 80-character path, which the loader rejects.
  std::string dir = "/" + std::string(79, 'd');
  EXPECT_EQ(load("MACHINE=alpha READ=" + dir + "\n"), 0);
  EXPECT_TRUE(logged("(0) InitDir: Path \"" + dir + "\" is invalid."));
}

// Flag values ignore letter case; SENDFILES takes "call" as false and "yes" as true.
TEST_F(PermissionsTest, FlagsAndTheirValues) {
  struct Case {
    const char *words;
    bool callback, request, sendfiles;
  } cases[] = {
      {"", false, false, false},
      {"CALLBACK=Yes", true, false, false},
      {"callback=no request=YES", false, true, false},
      {"SENDFILES=yes", false, false, true},
      {"SENDFILES=Call REQUEST=no", false, false, false},
  };
  for (const Case &c : cases) {
    resetsecurity();
    resethosttable();
    ASSERT_EQ(load(std::string("MACHINE=alpha ") + c.words + "\n"), 1) << c.words;
    SecurityEntry *e = hostsec("alpha");
    EXPECT_EQ(e->callback, c.callback) << c.words;
    EXPECT_EQ(e->request, c.request) << c.words;
    EXPECT_EQ(e->sendfiles, c.sendfiles) << c.words;
  }
}

// A bad value fails the entry, and the message shows it lowered ("Always" logs as "always").
// SENDFILES does not accept "no".
TEST_F(PermissionsTest, BadFlagValuesFailTheEntryWithTheValueLowered) {
  struct Case {
    const char *words, *message;
  } cases[] = {
      {"CALLBACK=maybe", "InitEntry: Invalid value in %s, CALLBACK=maybe"},
      {"REQUEST=Always", "InitEntry: Invalid value in %s, REQUEST=always"},
      {"SENDFILES=no", "InitEntry: Invalid value in %s, SENDFILES=no"},
  };
  for (const Case &c : cases) {
    resetsecurity();
    resethosttable();
    EXPECT_EQ(load(std::string("MACHINE=alpha ") + c.words + "\n"), 0);
    char want[256];
    // The message templates carry %s for the permissions file's path, filled in here to build the
    // exact expected log line.
    snprintf(want, sizeof want, c.message, permpath().c_str());
    EXPECT_TRUE(logged(std::string("(0) ") + want)) << logtext();
  }
}

TEST_F(PermissionsTest, ListsAndKeywordCase) {
  // Keywords match in any case, colon lists split into separate words, and value case is kept
  // ("Beta").
  ASSERT_EQ(load("machine=alpha Commands=rmail:rnews:uux VALIDATE=alpha:Beta\n"), 1);
  SecurityEntry *e = hostsec("alpha");
  EXPECT_EQ(e->commands, (std::vector<std::string>{"rmail", "rnews", "uux"}));
  EXPECT_EQ(e->validate, (std::vector<std::string>{"alpha", "Beta"}));
}

TEST_F(PermissionsTest, IgnoredWordsAreLoggedButNotErrors) {
  // A keyword without "=", an empty MYNAME and a list of only colons are each logged with the
  // keyword lowered. The entry still loads with its defaults kept.
  ASSERT_EQ(load("MACHINE=alpha request MYNAME= COMMANDS=::\n"), 1);
  EXPECT_TRUE(logged("(0) Missing equals sign after keyword \"request\", ignored"));
  EXPECT_TRUE(logged("(0) No parameter given for keyword \"myname\", ignored."));
  EXPECT_TRUE(logged("(0) No parameters given for keyword \"commands\""));
  SecurityEntry *e = hostsec("alpha");
  EXPECT_EQ(e->myname, "mysys");
  EXPECT_EQ(e->commands, (std::vector<std::string>{"rmail", "rnews"}));
}

// Each case makes its entry fail, and loading stops at that entry. An unknown keyword fails the
// entry despite "ignored" in its message. A line of blanks counts as an entry with no name. A
// duplicate login is matched regardless of case, and OTHER may appear in only one entry.
TEST_F(PermissionsTest, EntryErrorsAreLoggedAndStopTheLoading) {
  struct Case {
    const char *file;
    const char *message;  // %s: the file's path
  } cases[] = {
      {"MACHINE=alpha Bogus=1\n", "Unknown keyword \"bogus\" in %s ignored"},
      {"READ=/x\n", "InitEntry: No machine or logname given in %s"},
      {"   \n", "InitEntry: No machine or logname given in %s"},
      {"MACHINE=::: READ=/x\n", "InitEntry: No machine or logname given in %s"},
      {"LOGNAME=nobody\n", "InitEntry: Invalid user id in %s, LOGNAME=nobody"},
      {"LOGNAME=fred\nLOGNAME=FRED\n", "InitEntry: Duplicate user id in %s, LOGNAME=FRED"},
      {"MACHINE=delta\n", "InitEntry: Invalid host id in %s, MACHINE=delta"},
      {"MACHINE=alpha\nMACHINE=gamma:ALPHA\n", "InitEntry: Duplicate host id in %s, MACHINE=ALPHA"},
      {"MACHINE=OTHER\nMACHINE=OTHER\n", "InitEntry: Multiple MACHINE entries in %s which specify OTHER"},
  };
  for (const Case &c : cases) {
    resetsecurity();
    // The user table is reset too, since the LOGNAME cases register logins.
    resetusertable();
    resethosttable();
    // The entry after the failing one is never read.
    EXPECT_EQ(load(std::string(c.file) + "MACHINE=beta\n"), 0) << c.file;
    char want[256];
    snprintf(want, sizeof want, c.message, permpath().c_str());
    EXPECT_TRUE(logged(std::string("(0) ") + want)) << c.file << "\n" << logtext();
    EXPECT_EQ(hostsec("beta"), nullptr) << c.file;
  }
}

TEST_F(PermissionsTest, EveryErrorOfTheFailingEntryIsLogged) {
  // One entry carries four faults, and every one is logged before the entry fails, not just the
  // first.
  EXPECT_EQ(load("MACHINE=delta:alpha LOGNAME=nobody CALLBACK=x Foo=1\n"), 0);
  std::string p = permpath();
  for (const std::string &m :
       {"Unknown keyword \"foo\" in " + p + " ignored",
        "InitEntry: Invalid user id in " + p + ", LOGNAME=nobody",
        "InitEntry: Invalid host id in " + p + ", MACHINE=delta",
        "InitEntry: Invalid value in " + p + ", CALLBACK=x"})
    EXPECT_TRUE(logged("(0) " + m)) << m << "\n" << logtext();
  // The entry stays attached where it was attached.
  EXPECT_NE(hostsec("alpha"), nullptr);
}

TEST_F(PermissionsTest, OtherAndTheLocalSystem) {
  // The OTHER entry goes to securitystate.othersecurity, not to the host table.
  ASSERT_EQ(load("MACHINE=OTHER READ=/pub\nMACHINE=mysys:alpha READ=/x\n"), 1);
  ASSERT_NE(securitystate.othersecurity, nullptr);
  EXPECT_EQ(securitystate.othersecurity->dirlist, (Dirs{{"/pub", READ, 1}}));
  // The local system's name gets an entry apart from alpha's, marked local and with no
  // directories, although READ=/x was given.
  SecurityEntry *self = hostsec("mysys");
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(self->local);
  EXPECT_TRUE(self->dirlist.empty());
  EXPECT_FALSE(hostsec("alpha")->local);
  EXPECT_EQ(hostsec("beta"), nullptr);  // OTHER is given out by GetSecurity
}

TEST_F(PermissionsTest, OtherMustBeUpperCase) {
  // Lowercase "other" is taken as an ordinary host name, which the host table does not know.
  EXPECT_EQ(load("MACHINE=other\n"), 0);
  EXPECT_TRUE(logged("(0) InitEntry: Invalid host id in " + permpath() + ", MACHINE=other"));
  EXPECT_EQ(securitystate.othersecurity, nullptr);
}

TEST_F(PermissionsTest, ContinuedLinesJoinWithNothingBetween) {
  // A backslash-newline is removed with nothing put in its place, so the blank before the
  // backslash is what keeps the words apart.
  ASSERT_EQ(load("MACHINE=alpha \\\nREAD=/x\n"), 1);
  EXPECT_EQ(hostsec("alpha")->dirlist, (Dirs{{"/x", READ, 1}}));

  resetsecurity();
  resethosttable();
  // Without that blank the joined text reads "alphaREAD=/x", which is looked up as one host name.
  EXPECT_EQ(load("MACHINE=alpha\\\nREAD=/x\n"), 0);
  EXPECT_TRUE(logged("(0) InitEntry: Invalid host id in " + permpath() + ", MACHINE=alphaREAD=/x"));
}

TEST_F(PermissionsTest, CommentsAndEmptyLinesInsideAContinuedEntry) {
  // Comment lines and empty lines inside a continued entry are skipped, CR LF line ends are
  // accepted, and "#MACHINE=beta" is only a comment.
  ASSERT_EQ(load("# heading\n\nMACHINE=alpha \\\n# note\n\n READ=/x \\\r\n WRITE=/y\r\n"
                 "#MACHINE=beta\nMACHINE=gamma"),
            1);
  EXPECT_EQ(hostsec("alpha")->dirlist, (Dirs{{"/x", READ, 1}, {"/y", WRITE, 1}}));
  EXPECT_EQ(hostsec("beta"), nullptr);
  EXPECT_NE(hostsec("gamma"), nullptr);  // last line without a line feed
}

// A CR that is part of a continued line's text (before its backslash) is
// not a line end: an empty line after it must not take it away (which ran
// the joined text's end below its start).
TEST_F(PermissionsTest, CarriageReturnBeforeABackslashStaysWithItsLine) {
  ASSERT_EQ(load("MACHINE=alpha \r\\\n\nREAD=/x\n"), 1);
  EXPECT_EQ(hostsec("alpha")->dirlist, (Dirs{{"/x", READ, 1}}));
}

TEST_F(PermissionsTest, BackslashOnTheLastLineEndsTheEntryWithTheFile) {
  // A backslash on the file's last line simply ends the entry when the file ends.
  ASSERT_EQ(load("MACHINE=alpha READ=/x \\"), 1);
  EXPECT_EQ(hostsec("alpha")->dirlist, (Dirs{{"/x", READ, 1}}));
}

TEST_F(PermissionsTest, LogicalLineLimit) {
  // 2046 characters before the line feed fit; one more does not.
  std::string head = "MACHINE=alpha \\\nREAD=/x \\\n";
  // The joined line is "MACHINE=alpha " (14 characters), then "READ=/x " (8), then 2024 blanks: 14
  // + 8 + 2024 = 2046.
  std::string fill(2046 - 14 - 8, ' ');
  ASSERT_EQ(load(head + fill + "\n"), 1) << logtext();
  resetsecurity();
  resethosttable();
  // One extra blank makes 2047 characters, which overflows the buffer; loading stops, so beta is
  // never read.
  EXPECT_EQ(load(head + fill + " \nMACHINE=beta\n"), 0);
  EXPECT_TRUE(logged("(0) LoadSecurity: buffer overflow while reading " + permpath()));
  EXPECT_EQ(hostsec("beta"), nullptr);
}

TEST_F(PermissionsTest, MissingFileIsReported) {
  // Nothing was written, so the file is absent, and the log carries the system's error text after
  // the path.
  EXPECT_EQ(LoadSecurity(), 0);
  std::string log = logtext();
  EXPECT_NE(log.find(permpath() + ": No such file or directory\n"), std::string::npos) << log;
}

TEST_F(PermissionsTest, TraceShowsEachLineAndTheSortedList) {
  // Level 10 traces each physical line read, including the empty read at end of file. Level 4
  // lines list the sorted result with index, grant, mode and path.
  logstate.debuglevel = 10;
  ASSERT_EQ(load("MACHINE=alpha WRITE=/b READ=/b:/a\n"), 1);
  std::string log = logtext();
  for (const char *line :
       {"(10) Buffer is \"MACHINE=alpha WRITE=/b READ=/b:/a\"\n", "(10) Buffer is \"\"\n",
        "(10) InitEntry: Processing machine=alpha\n", "(10) InitDir: Adding \"/b\" as \"/b\"\n",
        "(4) InitEntry: dirlist[0] grant\tREAD\t/a\n",
        "(4) InitEntry: dirlist[1] grant\tREAD\t/b\n",
        "(4) InitEntry: dirlist[2] grant\tWRITE\t/b\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

}  // namespace
