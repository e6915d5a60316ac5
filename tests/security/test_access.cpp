/*
 * Checks how ValidateFile decides read and write access for the SecurityEntry that
 * currentcall.cursecurity points to, along with normalizepath, HostAllowed and GetSecurity. Most
 * tests fill an AccessTest entry by hand. Two instead load a permissions file through the
 * fixture's load and fetch the entry by host name. A case finds the level 0 message that decided
 * it by saving logtext() before the call and keeping only the text added after it. The entry must
 * be installed after PermissionsTest::SetUp, because its resetall clears the current call.
 */
#include <gtest/gtest.h>

#include <string>

#include "permfixture.h"

namespace {

// The entry of the checks: the root and /uucp/pub readable, /secret not,
// /uucp/pub writable; the remote may make requests.
class AccessTest : public PermissionsTest {
 protected:
  void SetUp() override {
    // The base SetUp runs resetcurrentcall, so cursecurity is set only after it returns; in the
    // other order it would be cleared again.
    PermissionsTest::SetUp();
    // Each element is path, mode and grant, and the empty path is the root's element. So
    // everything is readable unless a nearer element says otherwise, /secret is not, and only
    // /uucp/pub is writable.
    entry_.dirlist = {{"", READ, 1}, {"/secret", READ, 0}, {"/uucp/pub", READ, 1},
                      {"/uucp/pub", WRITE, 1}};
    entry_.request = true;
    currentcall.cursecurity = &entry_;
  }
  // Owned by the fixture and pointed to by currentcall.cursecurity, so a test changes the rules by
  // editing it in place.
  SecurityEntry entry_;
};

// result is 1 for granted and 0 for refused. With a null message the first test expects nothing
// logged, while the later loops skip the log check.
struct Check {
  const char *name;
  AccessMode mode;
  int result;
  const char *message;  // the deciding level 0 message, or nullptr
};

TEST_F(AccessTest, NearestEnclosingDirectoryForTheModeDecides) {
  // Only the directories above the name are searched, nearest first, and the first element of the
  // asked mode decides. For /uucp/pub with WRITE, the parent /uucp has no element and the root
  // grants only READ, so it is refused. /uucp/pub/x with WRITE finds /uucp/pub and is granted.
  const Check checks[] = {
      {"/uucp/pub/a/b.txt", READ, 1, nullptr},
      {"/uucp/pub/x", WRITE, 1, nullptr},
      {"/uucp/pub", READ, 1, nullptr},  // its parents /uucp, then the root
      {"/uucp/pub", WRITE, 0, "No access definition found for \"/uucp/pub\", access denied"},
      {"/secret/x", READ, 0, "Found path \"/secret\", access denied to \"/secret/x\""},
      {"/secret/deeper/x", READ, 0, "Found path \"/secret\", access denied to \"/secret/deeper/x\""},
      {"/secretive/x", READ, 1, nullptr},  // whole directory names only
      {"/secret", READ, 1, nullptr},       // the file's own name is never looked up
      {"/tmp/x", WRITE, 0, "No access definition found for \"/tmp/x\", access denied"},
      {"/uucp/x", WRITE, 0, "No access definition found for \"/uucp/x\", access denied"},
      {"relative/x", READ, 0, "No access definition found for \"relative/x\", access denied"},
      {"", READ, 0, "No access definition found for \"\", access denied"},
  };
  for (const Check &c : checks) {
    // Taken before each call so that added holds only the lines this case logged.
    std::string before = logtext();
    EXPECT_EQ(ValidateFile(c.name, c.mode), c.result) << c.name;
    std::string added = logtext().substr(before.size());
    if (c.message != nullptr)
      EXPECT_EQ(added, std::string("(0) ValidateFile: ") + c.message + "\n") << c.name;
    else
      EXPECT_EQ(added, "") << c.name;
  }
}

TEST_F(AccessTest, LetterCaseIsSignificant) {
  // A grant on /uucp/pub says nothing about /UUCP/PUB or /uucp/Pub.
  entry_.dirlist = {{"/uucp/pub", READ, 1}, {"/uucp/pub", WRITE, 1}};
  const Check checks[] = {
      {"/uucp/pub/f", WRITE, 1, nullptr},
      {"/UUCP/PUB/f", WRITE, 0, "No access definition found for \"/UUCP/PUB/f\", access denied"},
      {"/uucp/Pub/f", READ, 0, "No access definition found for \"/uucp/Pub/f\", access denied"},
  };
  for (const Check &c : checks) {
    std::string before = logtext();
    EXPECT_EQ(ValidateFile(c.name, c.mode), c.result) << c.name;
    std::string added = logtext().substr(before.size());
    if (c.message != nullptr) {
      EXPECT_EQ(added, std::string("(0) ValidateFile: ") + c.message + "\n");
    }
  }
  // And a denial of /secret does not cover /SECRET, a different directory
  // that the root grants.
  entry_.dirlist = {{"", READ, 1}, {"/secret", READ, 0}};
  // /secret/x meets the denial. /SECRET/x has no element of its own and falls through to the
  // root's grant.
  EXPECT_EQ(ValidateFile("/secret/x", READ), 0);
  EXPECT_EQ(ValidateFile("/SECRET/x", READ), 1);
}

TEST_F(AccessTest, UnnormalizedAndOverlongNamesAreRefusedWhateverTheList) {
  // 10 characters of /uucp/pub/ plus 69 make 79, the longest name granted here; one character more
  // is refused whatever the list says.
  std::string name79 = "/uucp/pub/" + std::string(69, 'f');
  std::string name80 = name79 + "g";
  ASSERT_EQ(name79.size(), 79u);
  const Check checks[] = {
      {"/uucp/pub/../../etc/passwd", READ, 0,
       "Access rejected, name not normalized: /uucp/pub/../../etc/passwd"},
      {"/uucp/pub/a..b", WRITE, 0, "Access rejected, name not normalized: /uucp/pub/a..b"},
      {"/uucp/pub/..", READ, 0, "Access rejected, name not normalized: /uucp/pub/.."},
      {name80.c_str(), READ, 0, nullptr},
      {name79.c_str(), READ, 1, nullptr},
  };
  for (const Check &c : checks) {
    std::string before = logtext();
    EXPECT_EQ(ValidateFile(c.name, c.mode), c.result) << c.name;
    std::string added = logtext().substr(before.size());
    if (c.message != nullptr) {
      EXPECT_EQ(added, std::string("(0) ValidateFile: ") + c.message + "\n");
    }
  }
  // The too-long refusal is checked here because its table case carries no message.
  EXPECT_TRUE(logged("(0) ValidateFile: Access rejected, name too long: " + name80));
  // Not even the local system's own entry lets those through.
  entry_.local = true;
  // With local set, names holding .. or over the length limit are still refused, yet /etc/passwd
  // for WRITE passes though no element grants /etc.
  EXPECT_EQ(ValidateFile("/etc/../etc/passwd", READ), 0);
  EXPECT_EQ(ValidateFile(name80.c_str(), WRITE), 0);
  EXPECT_EQ(ValidateFile("/etc/passwd", WRITE), 1);
}

// Repeated slashes collapse and lone . components vanish. A trailing slash survives, so a
// directory stays one, and .. is left in place for ValidateFile to refuse.
TEST(NormalizePath, CollapsesDoubleSlashesAndDropsDotComponents) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"/pub/a", "/pub/a"},
      {"/pub//private/secret", "/pub/private/secret"},
      {"/pub/./private/secret", "/pub/private/secret"},
      {"//pub/.//./private///x", "/pub/private/x"},
      {"/./pub", "/pub"},
      {"/pub/private/", "/pub/private/"},   // a directory stays one
      {"/pub/private/.", "/pub/private/"},
      {"/pub/private//", "/pub/private/"},
      {"/", "/"},
      {"//", "/"},
      {"/.", "/"},
      {"./a//b", "a/b"},
      {"a", "a"},
      {"", ""},
      {"/pub/../x", "/pub/../x"},  // left for ValidateFile to refuse
      {"/pub/.x/..y", "/pub/.x/..y"},
  };
  for (const auto &c : cases) EXPECT_EQ(normalizepath(c.in), c.out) << c.in;
}

// /pub granted, /pub/private denied, for both modes: every spelling of a
// name under /pub/private must meet the denial.
TEST_F(AccessTest, DenyEntriesHoldForEverySpelling) {
  entry_.dirlist = {{"/pub", READ, 1}, {"/pub", WRITE, 1}, {"/pub/private", READ, 0},
                    {"/pub/private", WRITE, 0}};
  const char *denied[] = {
      "/pub/private/secret",  "/pub//private/secret", "/pub/./private/secret",
      "//pub/private/secret", "/pub/private//secret", "/pub/private/./secret",
      "/pub/./private/x/y",   "/./pub//./private/x",  "/pub/private/",
      "/pub/private/.",
  };
  for (AccessMode mode : {READ, WRITE}) {
    for (const char *name : denied) {
      std::string before = logtext();
      // The message quotes the name as given, not its normalized form, though the decision follows
      // the normalized one.
      EXPECT_EQ(ValidateFile(name, mode), 0) << name << " mode " << mode;
      EXPECT_EQ(logtext().substr(before.size()),
                std::string("(0) ValidateFile: Found path \"/pub/private\", access denied to \"") +
                    name + "\"\n")
          << name;
    }
    // privateer only shares a prefix with private, so the /pub grant applies.
    EXPECT_EQ(ValidateFile("/pub/./privateer//x", mode), 1);
    EXPECT_EQ(ValidateFile("/pub//ok/./x", mode), 1);
  }
}

TEST_F(AccessTest, GrantTellsTheGrantingDirectoryAndTheRest) {
  entry_.dirlist = {{"", READ, 1}, {"/pub", WRITE, 1}, {"/pub/in", WRITE, 1}};
  const struct {
    const char *name;
    AccessMode mode;
    const char *base, *below;
  } cases[] = {
      {"/pub/in/a/b", WRITE, "/pub/in", "a/b"},
      {"/pub//x/./y", WRITE, "/pub", "x/y"},
      {"/pub/in", WRITE, "/pub", "in"},
      {"/etc/passwd", READ, "/", "etc/passwd"},  // the root's element
  };
  for (const auto &c : cases) {
    // base is the directory whose element granted, below is the normalized rest beneath it, and
    // name is the whole normalized name. /pub/in for WRITE gets base /pub because a name's own
    // entry is never looked up, and the root element reports base /.
    GrantedPath g;
    ASSERT_EQ(ValidateFile(c.name, c.mode, &g), 1) << c.name;
    EXPECT_EQ(g.base, c.base) << c.name;
    EXPECT_EQ(g.below, c.below) << c.name;
    EXPECT_EQ(g.name, normalizepath(c.name));
  }
  // The local system's own entry confines nothing: no base.
  entry_.local = true;
  GrantedPath g;
  // With local set, the name is still normalized but no granting directory is reported.
  ASSERT_EQ(ValidateFile("/etc//passwd", WRITE, &g), 1);
  EXPECT_EQ(g.base, "");
  EXPECT_EQ(g.name, "/etc/passwd");
}

TEST_F(AccessTest, WithoutRequestEveryCheckIsRefused) {
  entry_.request = false;
  for (AccessMode mode : {READ, WRITE}) {
    std::string before = logtext();
    EXPECT_EQ(ValidateFile("/uucp/pub/x", mode), 0);
    // logrepeats writes out the pending count, so for WRITE the added text is the count line
    // standing for the identical second refusal.
    logrepeats();  // the second refusal is the same line: folded into a count
    EXPECT_EQ(logtext().substr(before.size()),
              mode == READ ? "(0) ValidateFile: access rejected, REQUEST not enabled in permissions file\n"
                           : "(0) last message repeated 1 times\n");
  }
}

TEST_F(AccessTest, SearchByHalvingTrace) {
  logstate.debuglevel = 10;
  // At level 10, each directory from the parent upward is searched by halving the list.
  // /uucp/pub/a has no element, so the search moves on to /uucp/pub and stops there. An identical
  // comparison line logged twice in a row is folded into a count.
  ASSERT_EQ(ValidateFile("/uucp/pub/a/b.txt", READ), 1);
  EXPECT_EQ(logtext(),
            "(5) ValidateFile: Checking READ access for file \"/uucp/pub/a/b.txt\"\n"
            "(10) ValidateFile: Searching for /uucp/pub/a\n"
            "(10) ValidateFile: Comparing /uucp/pub/a and /secret\n"
            "(10) ValidateFile: Comparing /uucp/pub/a and /uucp/pub\n"
            "(10) last message repeated 1 times\n"
            "(10) ValidateFile: Searching for /uucp/pub\n"
            "(10) ValidateFile: Comparing /uucp/pub and /secret\n"
            "(10) ValidateFile: Comparing /uucp/pub and /uucp/pub\n"
            "(5) ValidateFile: Found path \"/uucp/pub\", access granted to \"/uucp/pub/a/b.txt\"\n");
}

TEST_F(AccessTest, LoadedGrantsAreCheckedAsWritten) {
  // From the file to the check: the root, a denial beneath it, and a
  // directory under the public directory.
  currentcall.cursecurity = nullptr;
  // ~/incoming lies under settings.pubdir, which the fixture sets to /var/spool/Pub. load returns
  // LoadSecurity's result, expected to be 1 here.
  ASSERT_EQ(load("MACHINE=alpha REQUEST=yes READ=/ NOREAD=/etc WRITE=~/incoming\n"), 1);
  currentcall.cursecurity = GetSecurity(checkname("alpha"));
  ASSERT_NE(currentcall.cursecurity, nullptr);
  EXPECT_EQ(ValidateFile("/home/x", READ), 1);
  EXPECT_EQ(ValidateFile("/etc/shadow", READ), 0);
  EXPECT_EQ(ValidateFile("/var/spool/Pub/incoming/f", WRITE), 1);
  // Letter case matters in the expanded public directory too. WRITE reaches only incoming, not the
  // public directory itself.
  EXPECT_EQ(ValidateFile("/var/spool/pub/incoming/f", WRITE), 0);
  EXPECT_EQ(ValidateFile("/var/spool/Pub/f", WRITE), 0);
}

TEST(AccessDeathTest, NoEntryInForceIsAProgramError) {
  // Runs in a child process because ValidateFile exits with code 69 when no entry is in force; the
  // resets make sure none is.
  EXPECT_EXIT(
      {
        resetlogging();
        resetcurrentcall();
        ValidateFile("/x/y", READ);
      },
      ::testing::ExitedWithCode(69), "");
}

TEST_F(AccessTest, HostAllowedComparesExactly) {
  EXPECT_EQ(HostAllowed("alpha"), 1);  // no VALIDATE list
  // With a VALIDATE list, a name must match an element exactly, letter case included; a prefix
  // such as bet is not enough.
  entry_.validate = {"Alpha", "beta"};
  EXPECT_EQ(HostAllowed("alpha"), 0);
  EXPECT_EQ(HostAllowed("Alpha"), 1);
  EXPECT_EQ(HostAllowed("beta"), 1);
  EXPECT_EQ(HostAllowed("bet"), 0);
  currentcall.cursecurity = nullptr;
  // With no entry in force, no host is allowed.
  EXPECT_EQ(HostAllowed("Alpha"), 0);
}

TEST_F(AccessTest, GetSecurityGivesOutOtherOnceLogged) {
  currentcall.cursecurity = nullptr;
  ASSERT_EQ(load("MACHINE=alpha READ=/a\nMACHINE=OTHER READ=/o\n"), 1);
  SecurityEntry *other = securitystate.othersecurity;
  ASSERT_NE(other, nullptr);
  logstate.debuglevel = 1;
  // beta has no MACHINE line of its own, so it gets the OTHER entry, which is also stored in its
  // host record. The message appears only once across both lookups, as the search below counts.
  EXPECT_EQ(GetSecurity(checkname("beta")), other);
  EXPECT_EQ(GetSecurity(checkname("beta")), other);
  EXPECT_EQ(checkname("beta")->security, other);
  EXPECT_NE(GetSecurity(checkname("alpha")), other);
  std::string log = logtext();
  const std::string msg = "GetSecurity: Using security for MACHINE=OTHER for system \"beta\"";
  size_t first = log.find(msg);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(msg, first + 1), std::string::npos);
}

TEST_F(AccessTest, GetSecurityWithoutOtherGivesNone) {
  currentcall.cursecurity = nullptr;
  ASSERT_EQ(load("MACHINE=alpha\n"), 1);
  // Without MACHINE=OTHER, a host with no line of its own gets no entry.
  EXPECT_EQ(GetSecurity(checkname("beta")), nullptr);
  EXPECT_NE(GetSecurity(checkname("alpha")), nullptr);
}

}  // namespace
