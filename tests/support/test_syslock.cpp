// The neighbour lock between real processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "fixtures/lockholder.h"
#include "fixtures/temptree.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/syslock.h"

namespace {
class SysLock : public testing::Test {
 protected:
  void SetUp() override {
    resetsettings();
    resetlogging();
    resetsyslock();
    settings.spooldir = tree.path("spool");
    log = std::tmpfile();
    logstate.stream = log;
    logstate.debuglevel = 5;
  }
  void TearDown() override {
    unlocksystem();
    resetlogging();
    resetsettings();
    std::fclose(log);
  }
  std::string logged() {
    std::fflush(log);
    std::rewind(log);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, log)) > 0) s.append(buf, n);
    return s;
  }
  std::string pidline(pid_t pid) { return std::to_string(static_cast<long>(pid)) + "\n"; }
  TempTree tree;
  FILE *log = nullptr;
};

TEST_F(SysLock, PathIsTheNeighbourDirectoryOfItsFirstEightCharacters) {
  struct Case {
    const char *name, *rel;
  } cases[] = {
      {"beta", "spool/beta/lock"},
      {"alphabetsoup", "spool/alphabet/lock"},
      {"alphabet", "spool/alphabet/lock"},
  };
  for (const Case &c : cases) EXPECT_EQ(tree.path(c.rel), lockpath(c.name)) << c.name;
}

TEST_F(SysLock, TakenLockHoldsOurPidPrivatelyAndReleaseRemovesIt) {
  pid_t holder = -1;
  ASSERT_EQ(LockResult::taken, locksystem("beta", &holder));
  EXPECT_EQ(0, holder);
  EXPECT_EQ(pidline(getpid()), tree.read("spool/beta/lock"));
  struct stat st;
  ASSERT_EQ(0, stat(tree.path("spool/beta/lock").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat(tree.path("spool/beta").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ(getpid(), lockholder("beta"));
  unlocksystem();
  EXPECT_FALSE(tree.exists("spool/beta/lock"));
  EXPECT_EQ(0, lockholder("beta"));
}

TEST_F(SysLock, AnotherLiveProcessMakesItBusyUntilItReleases) {
  LockHolder other("beta");
  ASSERT_TRUE(other.held());
  pid_t holder = 0;
  EXPECT_EQ(LockResult::busy, locksystem("beta", &holder));
  EXPECT_EQ(other.pid(), holder);
  EXPECT_EQ(LockResult::taken, locksystem("gamma", nullptr));    // others are free
  other.release();
  EXPECT_EQ(LockResult::taken, locksystem("beta", &holder));
  EXPECT_EQ(pidline(getpid()), tree.read("spool/beta/lock"));
  EXPECT_EQ(std::string::npos, logged().find("stale"));  // released cleanly: nothing stale
}

TEST_F(SysLock, SharedPrefixIsOneLock) {
  LockHolder other("alphabetsoup");
  ASSERT_TRUE(other.held());
  EXPECT_EQ(LockResult::busy, locksystem("alphabetical", nullptr));
}

TEST_F(SysLock, LockOfADeadProcessIsTakenOverWithALogLine) {
  LockHolder other("beta");
  ASSERT_TRUE(other.held());
  pid_t dead = other.pid();
  other.kill();  // dies holding it: the file stays with its pid
  EXPECT_EQ(pidline(dead), tree.read("spool/beta/lock"));
  ASSERT_EQ(LockResult::taken, locksystem("beta", nullptr));
  EXPECT_EQ(pidline(getpid()), tree.read("spool/beta/lock"));
  EXPECT_NE(std::string::npos,
            logged().find("(1) locksystem: stale lock " + tree.path("spool/beta/lock") +
                          " of process " + std::to_string(dead) + " (gone) taken over\n"));
}

TEST_F(SysLock, ExitReleasesTheLockButAForkedChildDoesNot) {
  pid_t child = fork();
  if (child == 0) {
    _exit(locksystem("beta", nullptr) == LockResult::taken ? 0 : 1);  // no exit handlers
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(tree.exists("spool/beta/lock"));  // _exit: left behind (stale)
  ASSERT_EQ(LockResult::taken, locksystem("beta", nullptr));
  // A child forked while we hold it runs exit(): our lock must survive.
  child = fork();
  if (child == 0) std::exit(0);
  waitpid(child, &status, 0);
  EXPECT_EQ(pidline(getpid()), tree.read("spool/beta/lock"));
  // A process that takes it and calls exit() leaves nothing behind.
  unlocksystem();
  child = fork();
  if (child == 0) {
    resetsyslock();
    if (locksystem("beta", nullptr) != LockResult::taken) _exit(1);
    std::exit(0);
  }
  waitpid(child, &status, 0);
  ASSERT_EQ(0, WEXITSTATUS(status));
  EXPECT_FALSE(tree.exists("spool/beta/lock"));
}

// Several processes take and release one lock as fast as they can; each
// holder checks that nobody else is inside.  A take that raced with a
// release (file removed between open and flock) would let two in; a lock
// seen before its pid was written would name no holder.
TEST_F(SysLock, ManyProcessesNeverHoldItTogether) {
  const int procs = 4, rounds = 200;
  std::string inside = tree.path("spool/inside");
  pid_t kids[procs];
  for (int k = 0; k < procs; k++) {
    kids[k] = fork();
    if (kids[k] == 0) {
      logstate.stream = nullptr;
      logstate.debuglevel = 0;
      int got = 0;
      for (int tries = 0; got < rounds && tries < rounds * 1000; tries++) {
        pid_t holder = 0;
        LockResult r = locksystem("beta", &holder);
        if (r == LockResult::busy && holder == 0) _exit(4);  // a lock without its pid
        if (r != LockResult::taken) {
          usleep(100);
          continue;
        }
        struct stat st;
        if (stat(inside.c_str(), &st) == 0) _exit(2);  // somebody else holds it too
        std::ofstream(inside) << getpid();
        usleep(50);
        unlink(inside.c_str());
        unlocksystem();
        got++;
      }
      _exit(got == rounds ? 0 : 3);
    }
  }
  for (int k = 0; k < procs; k++) {
    int status = 0;
    waitpid(kids[k], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << k << " status " << status;
  }
  EXPECT_FALSE(tree.exists("spool/beta/lock"));
  std::string left = tree.path("spool/beta");
  EXPECT_EQ(0, system(("test -z \"$(ls -A '" + left + "')\"").c_str())) << "files left in " << left;
}
}  // namespace
