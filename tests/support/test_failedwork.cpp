/*
 * Tests the per-host list of failed jobs kept under the spool directory. Each entry is one text
 * line of four tab-separated fields: time, job, reason and work line. formatfailed and parsefailed
 * convert between FailedJob and a line. appendfailed, readfailed and removefailed work on the
 * host's file, which the test locates with failedpath. The fixture points spooldir into a
 * temporary tree, and the lock test holds a flock on the file to show how each routine gives up.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "support/failedwork.h"
#include "support/settings.h"
#include "fixtures/temptree.h"

namespace {
class FailedWorkTest : public testing::Test {
 protected:
  void SetUp() override {
    resetsettings();
    // All failed-job files land under the temporary tree, so tree.read can inspect them by their
    // relative path.
    settings.spooldir = tree.path("spool");
  }
  void TearDown() override { resetsettings(); }
  TempTree tree;
};

// The tab and vertical tab inside the work line are masked to '?', so the line still splits into
// exactly four fields.
TEST(FailedWorkFormat, LinesAreFourTabSeparatedFieldsWithControlsMasked) {
  FailedJob job;
  job.when = 1765594200;
  job.job = "C.betaN0042";
  job.reason = "SN2 not permitted";
  job.line = "S /tmp/a\tb ~/x\vy me - D.alphaN0042 0644";
  EXPECT_EQ("1765594200\tC.betaN0042\tSN2 not permitted\tS /tmp/a?b ~/x?y me - D.alphaN0042 0644",
            formatfailed(job));
}

// The reason field may be empty, but a time made only of digits and a non-empty job are required,
// and a line with only three fields is refused.
TEST(FailedWorkFormat, ParseTakesFourFieldsAndRefusesTheRest) {
  struct Case {
    const char *text;
    bool ok;
    const char *job, *reason, *line;
  } cases[] = {
      {"12\tC.x\tCN\tS a b c - D.1", true, "C.x", "CN", "S a b c - D.1"},
      {"12\tC.x\t\tR a b", true, "C.x", "", "R a b"},
      {"12\tC.x\tSN2", false, "", "", ""},     // no work line field
      {"1x\tC.x\tSN2\tS a", false, "", "", ""},  // time not a number
      {"\tC.x\tSN2\tS a", false, "", "", ""},    // no time
      {"12\t\tSN2\tS a", false, "", "", ""},     // no job
  };
  for (const Case &c : cases) {
    FailedJob j;
    EXPECT_EQ(c.ok, parsefailed(c.text, &j)) << c.text;
    if (c.ok) {
      EXPECT_EQ(12, j.when);
      EXPECT_EQ(c.job, j.job);
      EXPECT_EQ(c.reason, j.reason);
      EXPECT_EQ(c.line, j.line);
    }
  }
}

TEST_F(FailedWorkTest, AppendReadAndRemoveOneJobKeepingTheOthers) {
  // A host with no file yet reads as an empty list.
  EXPECT_TRUE(readfailed("betasystem").empty());
  FailedJob a{100, "C.betaN0001", "SN2", "S /a ~/a u - D.alphaN0001 0644"};
  FailedJob b{101, "C.betaN0002", "CN", "S /b ~/b u - D.alphaN0002 0644"};
  // The same job name may appear on several lines; removal takes all of them.
  FailedJob c{102, "C.betaN0001", "SN7", "S /c ~/c u - D.alphaN0003 0644"};
  ASSERT_TRUE(appendfailed("betasystem", a));
  ASSERT_TRUE(appendfailed("betasystem", b));
  ASSERT_TRUE(appendfailed("betasystem", c));
  // The host directory is "betasyst": the file path uses the host name cut to eight characters.
  EXPECT_EQ(tree.path("spool/betasyst/failed"), failedpath("betasystem"));
  EXPECT_EQ("100\tC.betaN0001\tSN2\tS /a ~/a u - D.alphaN0001 0644\n"
            "101\tC.betaN0002\tCN\tS /b ~/b u - D.alphaN0002 0644\n"
            "102\tC.betaN0001\tSN7\tS /c ~/c u - D.alphaN0003 0644\n",
            tree.read("spool/betasyst/failed"));
  struct stat st;
  ASSERT_EQ(0, stat(failedpath("betasystem").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // The host's directory made for the file is private whatever the umask.
  mode_t old = umask(0);
  ASSERT_TRUE(appendfailed("gammasys", a));
  umask(old);
  ASSERT_EQ(0, stat(tree.path("spool/gammasys").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);

  std::vector<FailedJob> removed;
  // Both C.betaN0001 lines are returned in file order, so the second one carries reason SN7.
  ASSERT_TRUE(removefailed("betasystem", "C.betaN0001", &removed));
  ASSERT_EQ(2u, removed.size());
  EXPECT_EQ("SN7", removed[1].reason);
  std::vector<FailedJob> left = readfailed("betasystem");
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ("C.betaN0002", left[0].job);
  // Removing a job that is not listed still succeeds and changes nothing.
  EXPECT_TRUE(removefailed("betasystem", "C.nosuch", nullptr));
  EXPECT_EQ(1u, readfailed("betasystem").size());
}

// Another process (a set-user-id uustat its user has stopped) holds the
// file's lock: every routine gives up after the lockwait bound with
// EWOULDBLOCK, and the file is left as it was.
TEST_F(FailedWorkTest, AHeldLockIsWaitedForOnlyUpToTheBound) {
  // The bound is kept short so each refused call returns quickly.
  settings.lockwait = 1;
  FailedJob a{100, "C.betaN0001", "SN2", "S /a ~/a u - D.alphaN0001 0644"};
  ASSERT_TRUE(appendfailed("betasystem", a));
  std::string before = tree.read("spool/betasyst/failed");
  // A separate open file description is used, so this flock conflicts with any lock the routines
  // try to take.
  int holder = open(failedpath("betasystem").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(0, flock(holder, LOCK_EX));
  errno = 0;
  EXPECT_FALSE(appendfailed("betasystem", a));
  EXPECT_EQ(EWOULDBLOCK, errno);
  bool complete = true;
  // readfailed reports an incomplete read through its out-parameter and returns no jobs, not a
  // partial list.
  EXPECT_TRUE(readfailed("betasystem", &complete).empty());
  EXPECT_FALSE(complete);
  EXPECT_EQ(EWOULDBLOCK, errno);
  EXPECT_FALSE(removefailed("betasystem", "C.betaN0001", nullptr));
  EXPECT_EQ(EWOULDBLOCK, errno);
  EXPECT_EQ(before, tree.read("spool/betasyst/failed"));
  close(holder);
  // Once the holder is closed, the same read succeeds and reports itself complete.
  EXPECT_EQ(1u, readfailed("betasystem", &complete).size());
  EXPECT_TRUE(complete);
}

TEST_F(FailedWorkTest, DamagedLinesAreSkippedWhenReading) {
  // A line with no tabs, an empty line and a 5000-character line are all dropped, and the one
  // valid line between them is kept.
  tree.write("spool/beta/failed", "garbage\n5\tC.betaN0009\tCN\tS a b c - D.1\n\n" + std::string(5000, 'x') + "\n");
  std::vector<FailedJob> jobs = readfailed("beta");
  ASSERT_EQ(1u, jobs.size());
  EXPECT_EQ("C.betaN0009", jobs[0].job);
}
}  // namespace
