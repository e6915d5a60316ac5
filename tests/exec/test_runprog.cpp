// Running a program without a shell: its words, environment, descriptors,
// directory, status, standard error and time limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "exec/runprog.h"
#include "fixtures/temptree.h"

namespace {

// Each test builds its programs as shell scripts under a fresh temporary tree.
class RunProg : public ::testing::Test {
 protected:
  // The script must be mode 0755 or runprogram could not execute it; the returned absolute path
  // goes straight into RunSpec.path.
  std::string script(const std::string &name, const std::string &body) {
    std::string p = tree.write("bin/" + name, "#!/bin/sh\n" + body);
    chmod(p.c_str(), 0755);
    return p;
  }
  TempTree tree;
};

TEST_F(RunProg, WordsEnvironmentDirectoryAndDescriptorsAreExactlyAsGiven) {
  std::string prog = script("show",
                            "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n"
                            "env | grep -v '^PWD=' | sort > env.out\n"
                            "pwd > pwd.out\n"
                            "cat\n");
  std::string in = tree.write("in.txt", "standard input\n");
  int infd = open(in.c_str(), O_RDONLY);
  int outfd = open(tree.path("out.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  RunSpec conversion;
  conversion.path = prog;
  conversion.argv = {"show", "a b", "$HOME", "*", "--x"};
  // env.out must match this list exactly, so the program gets only the given variables and nothing
  // from the test's own environment. PWD is filtered because a shell adds it.
  conversion.env = {"PATH=/usr/bin:/bin", "UU_MACHINE=gw", "UU_USER=alice"};
  conversion.dir = tree.mkdir("xqt");
  conversion.input = infd;
  conversion.output = outfd;
  RunResult r = runprogram(conversion);
  close(infd);
  close(outfd);
  ASSERT_TRUE(r.started) << r.why;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tree.read("out.txt"), "<a b>\n<$HOME>\n<*>\n<--x>\nstandard input\n");
  EXPECT_EQ(tree.read("xqt/env.out"), "PATH=/usr/bin:/bin\nUU_MACHINE=gw\nUU_USER=alice\n");
  EXPECT_EQ(tree.read("xqt/pwd.out"), conversion.dir + "\n");
}

// Descriptor 3 is opened without close-on-exec, yet it must not show up in the child's descriptor
// list.
TEST_F(RunProg, OnlyTheThreeStandardDescriptorsReachTheProgram) {
  int stray = open("/dev/null", O_RDONLY);  // not close-on-exec
  int outfd = open(tree.path("fds").c_str(), O_WRONLY | O_CREAT, 0600);
  RunSpec conversion;
  conversion.path = "/bin/ls";
  conversion.argv = {"ls", "/proc/self/fd"};
  conversion.output = outfd;
  RunResult r = runprogram(conversion);
  close(outfd);
  close(stray);
  EXPECT_EQ(r.status, 0);
  // Only 0, 1 and 2 are inherited. Descriptor 3 here is the directory ls itself opens to read
  // /proc/self/fd.
  EXPECT_EQ(tree.read("fds"), "0\n1\n2\n3\n");  // 3: the directory ls reads
}

TEST_F(RunProg, StatusSignalAndFailureToStart) {
  const struct {
    const char *body;
    int status, signal;
  } cases[] = {{"exit 0\n", 0, 0}, {"exit 75\n", 75, 0}, {"exit 3\n", 3, 0}, {"kill -TERM $$\n", -1, 15}};
  for (const auto &c : cases) {
    RunSpec conversion;
    conversion.path = script("s", c.body);
    conversion.argv = {"s"};
    RunResult r = runprogram(conversion);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.signal, c.signal) << c.body;
  }
  RunSpec conversion;
  conversion.path = tree.path("bin/none");
  conversion.argv = {"none"};
  RunResult r = runprogram(conversion);
  EXPECT_FALSE(r.started);
  // why carries the system error text of the failed exec, and describe of an unstarted run begins
  // with "not started".
  EXPECT_NE(r.why.find("No such file"), std::string::npos) << r.why;
  EXPECT_EQ(describe(r, 0).compare(0, 11, "not started"), 0);
}

// The script writes over 300000 bytes to standard error before its last line. "done" in out and
// status 0 show it was never blocked.
TEST_F(RunProg, StandardErrorIsKeptUpToItsLimitAndNeverBlocksTheProgram) {
  RunSpec conversion;
  conversion.path = script("noisy", "echo first >&2\nhead -c 300000 /dev/zero | tr '\\0' x >&2\necho done\n");
  conversion.argv = {"noisy"};
  int outfd = open(tree.path("out").c_str(), O_WRONLY | O_CREAT, 0600);
  conversion.output = outfd;
  RunResult r = runprogram(conversion);
  close(outfd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tree.read("out"), "done\n");
  // Only RUN_STDERR_MAX bytes are kept, taken from the start of the stream.
  ASSERT_EQ(r.errtext.size(), RUN_STDERR_MAX);
  EXPECT_EQ(r.errtext.substr(0, 7), "first\nx");
}

TEST_F(RunProg, BoundedOutputIsCopiedUpToTheBoundAndStopsTheProgramBeyondIt) {
  const struct {
    const char *what, *body;
    bool over;
    int signal;
  } cases[] = {
      {"exactly the bound", "head -c 4096 /dev/zero | tr '\\0' a\n", false, 0},
      {"one byte over, then ends by itself", "head -c 4097 /dev/zero | tr '\\0' a\n", true, -1},
      {"without end: killed at once, not at the time limit", "yes\n", true, 9},
      {"written by a child of the program", "sh -c 'head -c 5000 /dev/zero'\n", true, -1},
  };
  for (const auto &c : cases) {
    std::string outpath = tree.path("bounded.out");
    unlink(outpath.c_str());
    int outfd = open(outpath.c_str(), O_WRONLY | O_CREAT, 0600);
    RunSpec conversion;
    conversion.path = script("writer", c.body);
    conversion.argv = {"writer"};
    conversion.output = outfd;
    conversion.outputlimit = 4096;
    conversion.timelimit = 120;
    RunResult r = runprogram(conversion);
    close(outfd);
    EXPECT_EQ(r.outputover, c.over) << c.what;
    EXPECT_FALSE(r.timedout) << c.what;
    if (c.signal >= 0) {
      EXPECT_EQ(r.signal, c.signal) << c.what;
    }
    if (c.over) {
      // Whatever the signal, an over-bound run is described by the bound alone, and the file never
      // holds more than 4096 bytes.
      EXPECT_EQ(describe(r, 120), "output larger than 4096 bytes") << c.what;
      EXPECT_LE(tree.read("bounded.out").size(), 4096u) << c.what;
    } else {
      EXPECT_EQ(r.status, 0) << c.what;
      EXPECT_EQ(tree.read("bounded.out"), std::string(4096, 'a')) << c.what;
    }
  }
}

// Writes to /dev/full fail with ENOSPC. This is reported as a failure to keep output, not as
// outputover.
TEST_F(RunProg, BoundedOutputThatCannotBeWrittenFailsTheRun) {
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  RunSpec conversion;
  conversion.path = script("say", "echo hello\n");
  conversion.argv = {"say"};
  conversion.output = full;
  conversion.outputlimit = 4096;
  RunResult r = runprogram(conversion);
  close(full);
  EXPECT_FALSE(r.outputover);
  EXPECT_EQ(describe(r, 0), "output not kept: No space left on device");
}

TEST_F(RunProg, TheTimeLimitKillsTheWholeGroup) {
  // The program leaves a child behind; both go at the limit.
  RunSpec conversion;
  // The background sleep writes its pid to child.pid in the run's directory so the test can check
  // it was killed with the script.
  conversion.path = script("slow", "sleep 300 &\necho $! > child.pid\nwait\n");
  conversion.argv = {"slow"};
  conversion.dir = tree.mkdir("w");
  conversion.timelimit = 1;
  RunResult r = runprogram(conversion);
  EXPECT_TRUE(r.timedout);
  EXPECT_EQ(r.signal, 9);
  // describe takes the time limit as its second argument to word the kill.
  EXPECT_EQ(describe(r, 1), "killed after 1 seconds");
  pid_t child = std::stoi(tree.read("w/child.pid"));
  // The kill is delivered to the whole group at once; the orphan is reaped
  // by init, so it is gone or a zombie for a moment at most.
  for (int i = 0; i < 200 && kill(child, 0) == 0; i++) {
    std::string stat;
    FILE *f = fopen(("/proc/" + std::to_string(child) + "/stat").c_str(), "r");
    if (f == nullptr) break;
    char buf[256] = "";
    fgets(buf, sizeof buf, f);
    fclose(f);
    stat = buf;
    // In /proc/PID/stat the state letter follows the parenthesised command name, so ") Z" marks a
    // zombie.
    if (stat.find(") Z") != std::string::npos) break;
    usleep(10000);
  }
  FILE *f = fopen(("/proc/" + std::to_string(child) + "/stat").c_str(), "r");
  if (f != nullptr) {
    char buf[256] = "";
    fgets(buf, sizeof buf, f);
    fclose(f);
    // A pid whose stat is still readable must be a zombie, not a live sleep.
    EXPECT_NE(std::string(buf).find(") Z"), std::string::npos) << buf;
  }
}

}  // namespace
