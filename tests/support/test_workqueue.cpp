// Writing queued work: private modes whatever the umask, no name ever
// replaced, sequence numbers that skip names in use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixtures/temptree.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/workqueue.h"

namespace {

class WorkQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    resetsettings();
    resetlogging();
    logstate.debuglevel = 0;
    settings.nodename = "osprey";
    tree.enter("spool");
    oldmask = umask(0);  // the loosest umask: the modes must not depend on it
  }
  void TearDown() override {
    umask(oldmask);
    resetsettings();
  }
  static unsigned modeof(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
  }
  TempTree tree;
  mode_t oldmask = 0;
};

TEST_F(WorkQueue, SequenceFileIsPrivateAndWrapsAfter9999) {
  EXPECT_EQ(nextsequence(), 1);
  EXPECT_EQ(nextsequence(), 2);
  EXPECT_EQ(tree.read("spool/SEQF"), "0002\n");
  EXPECT_EQ(modeof("SEQF"), 0600u);
  tree.write("spool/SEQF", "9998\n");
  EXPECT_EQ(nextsequence(), 9999);
  EXPECT_EQ(nextsequence(), 1);
  tree.write("spool/SEQF", "garbage");
  EXPECT_EQ(nextsequence(), 1);
}

TEST_F(WorkQueue, CreatedFilesAndDirectoriesArePrivateAndNothingIsReplaced) {
  int fd = createprivate("kestrel/D/abc");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "one", 3), 3);
  close(fd);
  EXPECT_EQ(modeof("kestrel"), 0700u);
  EXPECT_EQ(modeof("kestrel/D"), 0700u);
  EXPECT_EQ(modeof("kestrel/D/abc"), 0600u);
  // An existing name, and a symbolic link planted under a new one.
  EXPECT_EQ(createprivate("kestrel/D/abc"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(tree.read("spool/kestrel/D/abc"), "one");
  ASSERT_EQ(symlink(tree.path("victim").c_str(), "kestrel/D/link"), 0);
  EXPECT_EQ(createprivate("kestrel/D/link"), -1);
  EXPECT_FALSE(tree.exists("victim"));
}

TEST_F(WorkQueue, WorkFileGoesUnderItsStoredNameAndNeverOverAnother) {
  // C.kestrelA0002 is stored as kestrel/C/6$$djmu (prefix 56, "A0002").
  ASSERT_TRUE(writeworkfile("C.kestrelA0002", "kestrel", "S /a ~/a u - D.ospreyA0001 0644\n"));
  EXPECT_EQ(tree.read("spool/kestrel/C/6$$djmu"), "S /a ~/a u - D.ospreyA0001 0644\n");
  EXPECT_EQ(modeof("kestrel/C/6$$djmu"), 0600u);
  EXPECT_EQ(modeof("kestrel/C"), 0700u);
  EXPECT_FALSE(writeworkfile("C.kestrelA0002", "kestrel", "R /b /c u -\n"));
  EXPECT_EQ(tree.read("spool/kestrel/C/6$$djmu"), "S /a ~/a u - D.ospreyA0001 0644\n");
  // No temporary copy is left in the spool either way.
  EXPECT_EQ(system(("test -z \"$(ls " + tree.path("spool") + " | grep '^work\\.')\"").c_str()), 0);
}

TEST_F(WorkQueue, FreeSequenceSkipsNumbersWhoseWorkOrDataNameIsTaken) {
  ASSERT_TRUE(writeworkfile("C.kestrelA0001", "kestrel", "x\n"));      // work name of 1 taken
  int fd = createprivate(spoolpath("D.ospreyA0002", "kestrel"));       // data name of 2 taken
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(spoolpath("D.ospreyA0002", "kestrel"), "kestrel/D/#n#yj0~");
  int seq = 0;
  ASSERT_TRUE(freesequence("kestrel", "osprey", 'A', &seq));
  EXPECT_EQ(seq, 3);
}

// Run by root in a spool that belongs to another account, everything made
// there is given to that account (uucico runs as it).
TEST_F(WorkQueue, RootGivesWhatItMakesToTheSpoolOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t owner = 4242;
  const gid_t group = 4243;
  ASSERT_EQ(chown(".", owner, group), 0);
  ASSERT_GE(nextsequence(), 1);
  int fd = createprivate("kestrel/D/abc");
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(writeworkfile("C.kestrelA0002", "kestrel", "x\n"));
  for (const char *p : {"SEQF", "kestrel", "kestrel/D", "kestrel/D/abc", "kestrel/C", "kestrel/C/6$$djmu"}) {
    struct stat st;
    ASSERT_EQ(lstat(p, &st), 0) << p;
    EXPECT_EQ(st.st_uid, owner) << p;
    EXPECT_EQ(st.st_gid, group) << p;
  }
}

}  // namespace
