// What killed runs leave in the spool is removed at the next start: the
// temporaries of processes that are gone (with their pid in the name), a
// dead run's progress file, and partial copies of received files with
// their records; whatever a live process owns, and every other file,
// stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include "support/spooltemp.h"
#include "transfer/partial.h"
#include "transfer/spoolsweep.h"
#include "xferfixture.h"

namespace {

// A process id that no process has: a child that has ended and been
// reaped.
pid_t deadpid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

class Sweep : public XferTest {
 protected:
  void SetUp() override {
    XferTest::SetUp();
    for (const char *d : {"/kestrel", "/kestrel/C", "/osprey", "/.partial"})
      mkdir((spool + d).c_str(), 0700);
  }
  void age(const std::string &path) {
    struct utimbuf old = {time(nullptr) - 2 * 86400, time(nullptr) - 2 * 86400};
    utime(path.c_str(), &old);
  }
};

TEST_F(Sweep, DeadRunsLeftoversGoTheRestStays) {
  std::string dead = std::to_string(deadpid());
  std::string live = std::to_string(getppid());
  struct {
    std::string name;  // under the spool
    bool old;          // made two days old
    bool removed;
  } cases[] = {
      {"hostatus." + dead + ".aB3xYz", false, true},
      {"hostatus." + live + ".aB3xYz", false, false},
      {"hostcalls." + dead + ".aB3xYz", false, true},
      {"work." + dead + ".Qw12er", false, true},
      {"work." + live + ".Qw12er", false, false},
      {"kestrel/lock." + dead + ".zzzzzz", false, true},
      {"kestrel/lock." + live + ".zzzzzz", false, false},
      {"kestrel/failed." + dead + ".a1b2c3", false, true},
      {"kestrel/progress." + dead, false, true},
      {"kestrel/progress." + live, false, false},
      {"kestrel/C/.work." + dead + ".AAAAAA", false, true},
      {"kestrel/C/.work." + live + ".AAAAAA", false, false},
      {"kestrel/C/C.kestrelA0001", true, false},  // the work itself
      // Older forms without a pid: by age.
      {"hostatus.x1Y2z3", true, true},
      {"hostatus.x1Y2z4", false, false},
      {"kestrel/C/.work.b1B2c3", true, true},
      {"kestrel/lock.b1B2c3", false, false},
      {"TMPabcdEFG9.$$$", true, true},
      {"TMPabcdEFG8.$$$", false, false},
      // Names that only look alike.
      {"hostatus", true, false},
      {"hostatus." + dead + ".aB3xY", false, false},
      {"work." + dead + "x.Qw12er", false, false},
      {"kestrel/lock", true, false},
      {"kestrel/failed", true, false},
      {"kestrel/D.kestrelA0001", true, false},
  };
  for (auto &c : cases) {
    writefile(spool + "/" + c.name, "x");
    if (c.old) age(spool + "/" + c.name);
  }
  writefile(spool + "/kestrel/progress", "system=kestrel\npid=" + dead + "\nprotocol=g\n");
  writefile(spool + "/osprey/progress", "system=osprey\npid=" + live + "\nprotocol=g\n");
  sweepspool();
  for (auto &c : cases) EXPECT_EQ(exists(spool + "/" + c.name), !c.removed) << c.name;
  EXPECT_FALSE(exists(spool + "/kestrel/progress"));
  EXPECT_TRUE(exists(spool + "/osprey/progress"));
  EXPECT_TRUE(logged("(1) sweepspool: removed kestrel/C/.work." + dead +
                     ".AAAAAA of process " + dead + " (gone)"));
  EXPECT_TRUE(logged("(1) sweepspool: removed kestrel/progress of process " + dead + " (gone)"));
  EXPECT_TRUE(logged("(1) sweepspool: removed hostatus.x1Y2z3 (a day old)"));
}

TEST_F(Sweep, PartialCopiesOfDeadRunsGoWithTheirRecords) {
  std::string dead = std::to_string(deadpid());
  std::string live = std::to_string(getppid());
  std::string part = spool + "/.partial/";
  mkdir((pub + "/in").c_str(), 0755);
  PartialRecord r;
  r.system = "kestrel";
  r.from = "/x/a";
  r.to = pub + "/in/a";
  // A dead run's copy in .partial, and one it made in a destination
  // directory on another mount; a live run's copy.
  r.copy = "TMPdead0001.$$$";
  writefile(part + "R." + dead + ".TMPdead0001.$$$", formatpartial(r));
  writefile(part + "TMPdead0001.$$$", "cut");
  r.copy = pub + "/in/TMPdead0002.$$$";
  writefile(part + "R." + dead + ".TMPdead0002.$$$", formatpartial(r));
  writefile(pub + "/in/TMPdead0002.$$$", "cut");
  r.copy = "TMPlive0001.$$$";
  writefile(part + "R." + live + ".TMPlive0001.$$$", formatpartial(r));
  writefile(part + "TMPlive0001.$$$", "growing");
  // A record that cannot be read back still names its copy.
  writefile(part + "R." + dead + ".TMPdead0003.$$$", "garbage");
  writefile(part + "TMPdead0003.$$$", "cut");
  // Copies no record names: fresh ones stay, old ones go.
  writefile(part + "TMPorph0001.$$$", "x");
  writefile(part + "TMPorph0002.$$$", "x");
  age(part + "TMPorph0002.$$$");
  // A dead run's record may only ever remove a copy of the copies' form.
  r.copy = pub + "/in/precious";
  writefile(part + "R." + dead + ".TMPdead0004.$$$", formatpartial(r));
  writefile(pub + "/in/precious", "keep");
  sweepspool();
  EXPECT_EQ(listdir(part), (std::vector<std::string>{"R." + live + ".TMPlive0001.$$$",
                                                     "TMPlive0001.$$$", "TMPorph0001.$$$"}));
  EXPECT_EQ(listdir(pub + "/in"), std::vector<std::string>{"precious"});
  EXPECT_TRUE(logged("(1) sweeppartial: removed partial copy TMPdead0001.$$$ of process " + dead +
                     " (gone)"));
  EXPECT_TRUE(logged("(1) sweeppartial: removed partial copy " + pub + "/in/TMPdead0002.$$$ of process " +
                     dead + " (gone)"));
  EXPECT_TRUE(logged("(1) sweeppartial: removed record .partial/R." + dead +
                     ".TMPdead0001.$$$ of process " + dead + " (gone)"));
  EXPECT_TRUE(logged("(1) sweeppartial: removed partial copy .partial/TMPorph0002.$$$ that no run names"));
}

TEST(SpoolTemp, NamesCarryTheWritersPid) {
  std::string t = spooltemplate("hostatus");
  EXPECT_EQ(t, "hostatus." + std::to_string(getpid()) + ".XXXXXX");
  pid_t pid = 0;
  struct {
    const char *name;
    bool ok;
    pid_t pid;
  } cases[] = {
      {"lock.123.abcDE9", true, 123},   {"lock.123.abcDE", false, 0},
      {"lock.12a.abcDE9", false, 0},    {"lock..abcDE9", false, 0},
      {"lock.0.abcDE9", false, 0},      {"lock.99999999999.abcDE9", false, 0},
      {"lockx.123.abcDE9", false, 0},   {"lock.123.abc/E9", false, 0},
  };
  for (auto &c : cases) {
    pid = 0;
    EXPECT_EQ(spooltempof(c.name, "lock", &pid), c.ok) << c.name;
    EXPECT_EQ(pid, c.pid) << c.name;
  }
  EXPECT_FALSE(processgone(getpid()));
  EXPECT_FALSE(processgone(1)) << "another user's process exists too";
  EXPECT_TRUE(processgone(deadpid()));
}

}  // namespace
