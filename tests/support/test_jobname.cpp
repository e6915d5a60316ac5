#include <gtest/gtest.h>

#include <string>

#include "support/import.h"
#include "support/jobname.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {

class JobNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetsettings();
    resetlogging();
    settings.nodename = "osprey";
    logstate.debuglevel = 0;
  }
  void TearDown() override {
    resetlogging();
    resetsettings();
  }
};

TEST_F(JobNameTest, GradesRunFromDigitsThroughCapitalsToSmallLetters) {
  EXPECT_EQ(graderank('0'), 0);
  EXPECT_EQ(graderank('9'), 9);
  EXPECT_EQ(graderank('A'), 10);
  EXPECT_EQ(graderank('Z'), 35);
  EXPECT_EQ(graderank('a'), 36);
  EXPECT_EQ(graderank('z'), 61);
  for (char bad : {'\0', ' ', '/', ':', '@', '[', '`', '{', '-', '.', '\x7f', '\xe9'}) {
    EXPECT_EQ(graderank(bad), -1) << static_cast<int>(bad);
    EXPECT_FALSE(validgrade(bad)) << static_cast<int>(bad);
  }
}

TEST_F(JobNameTest, NamesCutTheSystemToEightCharacters) {
  EXPECT_EQ(jobname('C', "kestrel", 'A', 2), "C.kestrelA0002");
  EXPECT_EQ(jobname('D', "longsystemname", 'n', 42), "D.longsystn0042");
  EXPECT_EQ(jobname('C', "beta", '0', 9999), "C.beta09999");
}

TEST_F(JobNameTest, GradeOfAJobName) {
  struct Case {
    const char *name, *system;
    char grade;
  } cases[] = {
      {"C.kestrelA0002", "kestrel", 'A'},
      {"C.longsystn0042", "longsystemname", 'n'},
      {"C.beta09999", "beta", '0'},
      {"C.kestrelA002", "kestrel", 0},    // three digits
      {"C.kestrel-0002", "kestrel", 0},   // not a grade
      {"C.kestrelA00x2", "kestrel", 0},   // not a number
      {"C.osprey A0002", "kestrel", 0},   // another system
      {"CxkestrelA0002", "kestrel", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(jobgrade(c.name, c.system), c.grade) << c.name;
}

// Stored names worked out by hand from the mapping: the prefix length (8
// per character of the remote's name, or the length of the node's name)
// followed by each character's code less 35, as one base-88 number, written
// in the 52 digits of the default character set.
TEST_F(JobNameTest, StoredNamesTurnBackIntoTheirSpoolNames) {
  struct Case {
    const char *stored;
    char letter;
    const char *remote;
    const char *name;
  } cases[] = {
      {"6$$djmu", 'C', "kestrel", "C.kestrelA0002"},          // 56, "A0002"
      {"6&'~5$h", 'C', "kestrel", "C.kestrelN9999"},
      {"-vetid", 'C', "kestrel", "C.kestrel0001"},
      {"#n#yj0}", 'D', "kestrel", "D.ospreyA0001"},           // 6 (node), "A0001"
      {"80&mq)2", 'C', "longsystemname", "C.longsystA0042"},  // 64, eight characters
      {"-l}irzq", 'C', "beta", "C.betaN0042"},
      {"6$$djmu", 'D', "kestrel", "D.kestrelA0002"},          // the same digits under D
  };
  for (const Case &c : cases)
    EXPECT_EQ(canonicalspoolname(c.stored, c.letter, c.remote), c.name) << c.stored;
}

TEST_F(JobNameTest, NamesThatNoSpoolNameMapsToAreRefused) {
  settings.nodename = "alpha";
  const char *bad[] = {
      "ABCD",           // capitals are not digits of the set
      "abc defg",       // a blank
      "",               // nothing
      "aaaaaaaa.aaaa",  // longer than any computed name
      "../x",
  };
  for (const char *s : bad) EXPECT_EQ(canonicalspoolname(s, 'C', "beta"), "") << s;
  // kestrel's job stored under beta is read as the name that maps there
  // (the prefix length 56 becomes the character '['), not as a job of beta.
  EXPECT_EQ(canonicalspoolname("6$$djmu", 'C', "beta"), "C.[A0002");
  EXPECT_EQ(jobgrade("C.[A0002", "beta"), 0);
}

// The mapping folds some names together; the one the queue makes wins: a
// work file is the remote's job, a data file the node's.
TEST_F(JobNameTest, NamesThatTwoSpoolNamesMapToAreReadAsTheQueueMakesThem) {
  settings.nodename = "kestrelnest";
  // "C.kestreln4958" (node prefix 8, "4958") and "C.k4958" (one letter of
  // the remote: 8, "4958") are both stored as "#62jlg".
  EXPECT_EQ(canonicalspoolname("#62jlg", 'C', "kestrel"), "C.kestreln4958");
  // "D.kestrelno4255" and "D.ko4255" for the remote "k": "$@%(bgh".
  EXPECT_EQ(canonicalspoolname("$@%(bgh", 'D', "k"), "D.kestrelno4255");
}

}  // namespace

// Neighbours sharing a spool directory: work file names carry the whole
// system name, and each name is read back as its own system's job only.
TEST_F(JobNameTest, WholeNamesOfNeighboursSharingADirectory) {
  EXPECT_EQ(jobname('C', "longname1", 'A', 7, true), "C.longname1A0007");
  EXPECT_EQ(jobname('C', "longname1", 'A', 7), "C.longnameA0007");
  struct Case {
    const char *name, *system;
    bool whole;
    char grade;
  } cases[] = {
      {"C.longname1A0007", "longname1", true, 'A'},
      {"C.longname1A0007", "longname2", true, 0},
      {"C.longname1A0007", "longname1", false, 0},
      {"C.longnameA0007", "longname1", true, 0},   // the old form: no owner told
      {"C.longnameA0007", "longname2", false, 'A'},
      {"C.betaB0001", "beta", true, 'B'},          // short names: one form
  };
  for (const Case &c : cases) EXPECT_EQ(jobgrade(c.name, c.system, c.whole), c.grade) << c.name << " " << c.system;
  // "C.longname1A0007" under "longname": the prefix 64 (eight characters
  // of the remote) and the codes of "1A0007" less 35, in base 88, written
  // in the 52 digits of the character set.
  char local[IMPORTPATH_MAX];
  ASSERT_TRUE(importpath(local, "C.longname1A0007", "longname1"));
  EXPECT_STREQ(local, "longname/C/f~-eh6az");
  std::string stored = "f~-eh6az";
  EXPECT_EQ(canonicalspoolname(stored, 'C', "longname1"), "C.longname1A0007");
  EXPECT_EQ(canonicalspoolname(stored, 'C', "longname2"), "C.longname1A0007");
  EXPECT_EQ(jobgrade(canonicalspoolname(stored, 'C', "longname2"), "longname2", true), 0);
}
