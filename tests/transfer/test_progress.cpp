// The call in progress: the status file and the terminal line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "fixtures/temptree.h"
#include "support/logging.h"
#include "support/settings.h"
#include "transfer/progress.h"

namespace {
long fakems = 0;
long fakeclock() { return fakems; }

class Progress : public testing::Test {
 protected:
  void SetUp() override {
    resetsettings();
    resetlogging();
    resetprogress();
    settings.spooldir = tree.path("spool");
    tree.mkdir("spool/kestrel");  // made by the neighbour's lock in a call
    progressclock = fakeclock;
    fakems = 100000;
  }
  void TearDown() override {
    progressend();
    progressclock = saved;
    resetprogress();
    resetlogging();
    resetsettings();
  }
  std::string file() { return tree.read("spool/kestrel/progress"); }
  // The value of one key of the status file.
  std::string value(const std::string &key) {
    std::string t = file();
    size_t at = t.find(key + "=");
    if (at == std::string::npos) return "<none>";
    at += key.size() + 1;
    return t.substr(at, t.find('\n', at) - at);
  }
  TempTree tree;
  long (*saved)() = progressclock;
};

TEST(ProgressLine, NamePercentRateAndTimeLeft) {
  struct Case {
    const char *file;
    uint64_t bytes, total;
    long ms;
    const char *line;
  } cases[] = {
      // 50000 of 200000 bytes in 2 s: 25000 B/s, 150000 left: 6 s.
      {"/var/spool/pub/report.txt", 50000, 200000, 2000,
       "report.txt                        25%  50000 of 200000 bytes      25000 B/s  0:06 left"},
      {"big.tar", 1000, 1000, 1000, "big.tar                          100%  1000 of 1000 bytes       1000 B/s  0:00 left"},
      // Nothing moved yet: no rate, no estimate.
      {"big.tar", 0, 5000, 0, "big.tar                            0%  0 of 5000 bytes          0 B/s  --:-- left"},
      // 1 byte/s with 7261 bytes to go: 121 minutes and 1 second.
      {"slow", 1, 7262, 1000, "slow                               0%  1 of 7262 bytes          1 B/s  121:01 left"},
      // Size not known (a file being received).
      {"in/mail", 12345, 0, 5000, "mail                                    12345 bytes       2469 B/s"},
      // Long names are cut; control characters shown as '?'.
      {"a\x01" "bcdefghijklmnopqrstuvwxyz0123456789", 1, 0, 0,
       "a?bcdefghijklmnopqrstuvwxyz01...            1 bytes          0 B/s"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.line, progressline(c.file, c.bytes, c.total, c.ms)) << c.file;
  // The job in front, when the file is one of ours.
  EXPECT_EQ("C.kestrelN0042 a.dat                             75%  3000 of 4000 bytes      10000 B/s  0:00 left",
            progressline("a.dat", 3000, 4000, 300, "C.kestrelN0042"));
}

TEST_F(Progress, StatusFileHasEveryKeyInOrderPrivately) {
  progressbegin("kestrel", 'g', true, false);
  long long started = progress.started;
  std::string pid = std::to_string(static_cast<long>(getpid()));
  std::string head = "system=kestrel\npid=" + pid + "\nprotocol=g\nrole=master\n";
  EXPECT_EQ(head + "direction=send\nfile=\njob=\nbytes=0\ntotal=0\nrate=0\nstarted=" +
                std::to_string(started) + "\nupdated=" + value("updated") + "\n",
            file());
  struct stat st;
  ASSERT_EQ(0, stat(tree.path("spool/kestrel/progress").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // 30000 bytes of a 120000-byte file, 1.5 s after it started: 20000 B/s.
  progressjob("C.kestrelN0042");
  progressdata(true, "/pub/out/a.dat", 0, 120000);
  fakems += 1500;
  progressdata(true, "/pub/out/a.dat", 30000, 120000);
  EXPECT_EQ(head + "direction=send\nfile=/pub/out/a.dat\njob=C.kestrelN0042\nbytes=30000\ntotal=120000\nrate=20000\nstarted=" +
                std::to_string(started) + "\nupdated=" + value("updated") + "\n",
            file());
  EXPECT_LE(started, std::stoll(value("updated")));
}

// While data moves: once a second when 16 KiB moved since the last write,
// else every 10 seconds.
TEST_F(Progress, WrittenAtMostOnceASecondAndAtEveryFileBoundary) {
  progressbegin("kestrel", 't', false, false);
  EXPECT_EQ("slave", value("role"));
  EXPECT_EQ("receive", value("direction"));
  progressdata(false, "/pub/in/b", 100, 0);  // a new file: written at once
  EXPECT_EQ("100", value("bytes"));
  fakems += 400;
  progressdata(false, "/pub/in/b", 20000, 0);
  fakems += 500;
  progressdata(false, "/pub/in/b", 30000, 0);
  EXPECT_EQ("100", value("bytes"));  // 900 ms after the last write: not yet
  fakems += 100;
  progressdata(false, "/pub/in/b", 40000, 0);
  EXPECT_EQ("40000", value("bytes"));  // a second, 39900 bytes: written
  fakems += 1000;
  progressdata(false, "/pub/in/b", 56383, 0);
  fakems += 8999;
  progressdata(false, "/pub/in/b", 56383, 0);
  EXPECT_EQ("40000", value("bytes"));  // 16383 bytes in 9.999 s: not yet
  fakems += 1;
  progressdata(false, "/pub/in/b", 56384, 0);
  EXPECT_EQ("56384", value("bytes"));  // 10 s: written whatever moved
  fakems += 1000;
  progressdata(false, "/pub/in/b", 56384 + 16384, 0);
  EXPECT_EQ("72768", value("bytes"));  // 16 KiB in a second
  progressfiledone(true);  // the end of a file is written at once
  EXPECT_EQ("", value("file"));
  EXPECT_EQ("0", value("bytes"));
  progressrole(true);  // the roles swap
  EXPECT_EQ("master", value("role"));
  EXPECT_EQ("send", value("direction"));
  progressdata(true, "/pub/out/c", 10, 10);  // a new file right after: at once
  EXPECT_EQ("/pub/out/c", value("file"));
  progressend();
  EXPECT_FALSE(tree.exists("spool/kestrel/progress"));
}

// Each write takes the old file's place whole: a reader that opened the
// old one keeps reading the old text, the name gives the new text, and no
// temporary file (with the old or the new text) is left beside it.
TEST_F(Progress, EachWriteReplacesTheFileWholeAndLeavesNothingBeside) {
  progressbegin("kestrel", 't', true, false);
  int old = open(tree.path("spool/kestrel/progress").c_str(), O_RDONLY);
  ASSERT_GE(old, 0);
  progressdata(true, "/pub/out/a", 5, 10);
  progressfiledone(true);
  progressdata(true, "/pub/out/b", 7, 70);
  EXPECT_EQ("/pub/out/b", value("file"));
  EXPECT_EQ("7", value("bytes"));
  char buf[512];
  ssize_t n = pread(old, buf, sizeof buf, 0);
  close(old);
  ASSERT_GT(n, 0);
  std::string before(buf, static_cast<size_t>(n));
  EXPECT_NE(std::string::npos, before.find("\nfile=\njob=\nbytes=0\n")) << before;
  std::set<std::string> names;
  DIR *d = opendir(tree.path("spool/kestrel").c_str());
  ASSERT_NE(nullptr, d);
  while (dirent *e = readdir(d)) names.insert(e->d_name);
  closedir(d);
  EXPECT_EQ((std::set<std::string>{".", "..", "progress"}), names);
}

TEST_F(Progress, ExitRemovesTheFile) {
  pid_t child = fork();
  if (child == 0) {
    progressbegin("kestrel", 'g', true, false);
    std::exit(tree.exists("spool/kestrel/progress") ? 0 : 1);  // the break key's exit
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_FALSE(tree.exists("spool/kestrel/progress"));
}

// The terminal line is rewritten in place; a log message echoed meanwhile
// starts on a line of its own; the finished file keeps its line.
TEST_F(Progress, TerminalLineRewrittenInPlaceAndEndedBeforeLogLines) {
  std::string err = tree.path("stderr");
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  int errfd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(errfd, 0);
  dup2(errfd, STDERR_FILENO);
  close(errfd);
  FILE *log = tmpfile();
  logstate.stream = log;
  logstate.echo = true;
  progressbegin("kestrel", 'g', true, true);
  progressdata(true, "/pub/out/a.dat", 0, 4000);
  fakems += 100;
  progressdata(true, "/pub/out/a.dat", 1000, 4000);  // 100 ms later: not shown
  fakems += 200;
  progressdata(true, "/pub/out/a.dat", 3000, 4000);  // 300 ms after the first: shown
  logmsg(0, "a log line");
  progressfiledone(true);
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  fclose(log);
  auto padded = [](const std::string &s) { return s + std::string(s.size() < 70 ? 70 - s.size() : 0, ' '); };
  std::string want = "\r" + padded(progressline("a.dat", 0, 4000, 0)) +
                     "\r" + padded(progressline("a.dat", 3000, 4000, 300)) + "\n" +
                     "a log line\n" +
                     "\r" + padded(progressline("a.dat", 4000, 4000, 300)) + "\n";
  EXPECT_EQ(want, tree.read("stderr"));
  EXPECT_EQ("a.dat                             75%  3000 of 4000 bytes      10000 B/s  0:00 left",
            progressline("a.dat", 3000, 4000, 300));
}

TEST(ProgressTerminal, NeverOnTheStandardLineNorWithoutATerminal) {
  EXPECT_FALSE(progressterminal(true));
  EXPECT_EQ(isatty(STDERR_FILENO) != 0, progressterminal(false));
}
}  // namespace
