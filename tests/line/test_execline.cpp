// Lines that are a command's standard input and output (exec:): the words
// and the address, the command's surroundings, its standard error, an end
// before any byte, and how it is ended at close.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <pwd.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/temptree.h"
#include "line/execline.h"
#include "linetest.h"
#include "support/settings.h"

namespace {
struct WordCase {
  const char *command;
  const char *address;
  bool ok;
  std::vector<std::string> words;
};

// Read one line (up to LF) from the open line within `seconds`.
std::string readline(int seconds = 20) {
  std::string s;
  char c;
  while (sread(&c, 1, static_cast<uint16_t>(seconds)) >= 1) {
    if (c == '\n') return s;
    s += c;
  }
  return s + "<no line end>";
}

// No such process, or only a zombie waiting for a parent that does not reap
// (a container's first process may not).
bool processended(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string pidword, comm, state;
  f >> pidword >> comm >> state;
  return state == "Z";
}

// A signal is delivered after kill() returns: a process signalled a moment
// ago may still be running.  Gone means ended (or a zombie) within 10 s.
bool processgone(pid_t pid) {
  for (int i = 0; i < 1000; i++) {
    if (processended(pid)) return true;
    usleep(10 * 1000);
  }
  return false;
}

class ExecLine : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    saved_ = exectiming;
    resetsettings();
  }
  void TearDown() override {
    LineTest::TearDown();
    exectiming = saved_;
    resetsettings();
  }
  ExecTiming saved_;
};
}  // namespace

TEST(ExecWords, SplitLikeConfigurationValuesWithTheAddressAsOneArgument) {
  const WordCase cases[] = {
      {"/usr/bin/ssh -T -a -x uucp@%s", "beta.example", true,
       {"/usr/bin/ssh", "-T", "-a", "-x", "uucp@beta.example"}},
      {"openssl s_client -verify_hostname %s -connect %s:4031", "beta.example", true,
       {"openssl", "s_client", "-verify_hostname", "beta.example", "-connect", "beta.example:4031"}},
      {"sh -c 'echo a  b; exit 1'", "x", true, {"sh", "-c", "echo a  b; exit 1"}},
      {"prog \"two words\" a\\ b", "x", true, {"prog", "two words", "a b"}},
      {"prog 100%% %d %", "x", true, {"prog", "100%", "%d", "%"}},
      {"prog %s", "a;b|c$(d)", true, {"prog", "a;b|c$(d)"}},
      // Without %s the address is not used, so "-" (no address) is fine.
      {"cat", "-", true, {"cat"}},
      {"cat", "", true, {"cat"}},
      // An address that would be an option, two words or nothing.
      {"ssh uucp@%s", "", false, {}},
      {"ssh %s", "-oProxyCommand=touch /tmp/x", false, {}},
      {"ssh %s", "-", false, {}},
      {"ssh %s", "beta example", false, {}},
      {"ssh %s", "beta\texample", false, {}},
      {"ssh %s", "beta\x01", false, {}},
      {"ssh %s", "beta\x7f", false, {}},
      {"", "beta", false, {}},
      {"   ", "beta", false, {}},
  };
  for (const WordCase &c : cases) {
    std::vector<std::string> words;
    std::string why;
    EXPECT_EQ(execwords(c.command, c.address, words, why), c.ok) << c.command << " / " << c.address;
    EXPECT_EQ(words, c.words) << c.command << " / " << c.address;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
    }
  }
}

// The command's standard input and output are a socket (not a terminal),
// it leads its own process group, and it sees PATH, HOME, USER and LOGNAME
// only, HOME being the spool owner's.
TEST_F(ExecLine, RunsOnASocketInItsOwnGroupWithAMinimalEnvironment) {
  TempTree tree;
  std::string spool = tree.path("spool");
  const struct passwd *owner = getpwuid(geteuid());
  if (geteuid() == 0) {
    const struct passwd *nobody = getpwnam("nobody");
    if (nobody != nullptr) {
      ASSERT_EQ(chown(spool.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      owner = nobody;
    }
  }
  ASSERT_NE(owner, nullptr);
  std::string home = owner->pw_dir, user = owner->pw_name;
  settings.spooldir = spool;
  setenv("VELK_EXEC_LEAK", "1", 1);
  const char *cmd =
      "exec:sh -c 'set -- $(cat /proc/$$/stat); echo \"pid=$1 group=$5\"; "
      "stat -L -c %%F /dev/stdin; test -t 0 || echo notty; env | sort; echo end'";
  ASSERT_EQ(openline(cmd, 9600, true, "beta"), 0);
  unsetenv("VELK_EXEC_LEAK");
  EXPECT_TRUE(linereliable());
  EXPECT_TRUE(linenetwork());
  pid_t pid = uartport().exec.pid;
  EXPECT_EQ(readline(), "pid=" + std::to_string(pid) + " group=" + std::to_string(pid));
  EXPECT_EQ(readline(), "socket");
  EXPECT_EQ(readline(), "notty");
  std::vector<std::string> env;
  for (std::string l = readline(); l != "end" && l.find("<no line end>") == std::string::npos; l = readline())
    env.push_back(l);
  // sh adds PWD (and maybe SHLVL) of its own; nothing else may come from us.
  std::vector<std::string> ours;
  for (const std::string &e : env)
    if (e.compare(0, 4, "PWD=") != 0 && e.compare(0, 6, "SHLVL=") != 0 && e.compare(0, 2, "_=") != 0)
      ours.push_back(e);
  EXPECT_EQ(ours, (std::vector<std::string>{"HOME=" + home, "LOGNAME=" + user,
                                            "PATH=/usr/local/bin:/usr/bin:/bin", "USER=" + user}));
  closeline();
  EXPECT_TRUE(processgone(pid));
}

// Both directions, and the last bytes written before the close reach the
// command: it sees the end of its input before any signal.
TEST_F(ExecLine, CarriesBothWaysAndDeliversTheLastBytesAtClose) {
  TempTree tree;
  std::string out = tree.path("got");
  std::string cmd = "exec:sh -c 'echo ready; cat > \"$0\"; echo done >> \"$0\"' " + out;
  ASSERT_EQ(openline(cmd.c_str(), 9600, true, nullptr), 0);
  EXPECT_EQ(readline(), "ready");
  std::string data;
  for (int i = 0; data.size() < 300000; i++) data += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(swritebulk(data.data(), data.size()));
  closeline();
  std::ifstream f(out);
  std::stringstream got;
  got << f.rdbuf();
  EXPECT_EQ(got.str(), data + "done\n");
  EXPECT_EQ(count("SIGTERM"), 0u) << logtext();
}

// Standard error is logged line by line at level 1, control characters
// escaped, a last line without its end included.
TEST_F(ExecLine, StandardErrorIsLoggedLineByLine) {
  logstate.debuglevel = 1;
  ASSERT_EQ(openline("exec:sh -c 'printf \"first\\nsec\\033ond\\r\\nlast\" >&2; echo ready; cat'", 9600,
                     true, nullptr),
            0);
  EXPECT_EQ(readline(), "ready");
  closeline();
  std::string log = logtext();
  EXPECT_NE(log.find(" sh: first\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" sh: sec\\x1bond\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" sh: last\n"), std::string::npos) << log;
}

// A command that ends before the line carries anything: the line is gone
// at once, and one line gives its exit status and what it said.
TEST_F(ExecLine, EndBeforeAnyByteIsReportedWithStatusAndStandardError) {
  ASSERT_EQ(openline("exec:sh -c 'echo \"Permission denied (publickey).\" >&2; exit 255'", 9600, true,
                     nullptr),
            0);
  char c;
  time_t start = time(nullptr);
  EXPECT_EQ(sread(&c, 1, 60), 0);
  EXPECT_LT(time(nullptr) - start, 30);  // not the read's time-out
  EXPECT_TRUE(linegone());
  EXPECT_NE(logtext().find("openline: sh ended before the line carried anything (exit status 255): "
                           "Permission denied (publickey).\n"),
            std::string::npos)
      << logtext();
  closeline();
}

// After bytes came, an end of file is a plain hang-up.
TEST_F(ExecLine, EndAfterBytesIsAHangUp) {
  ASSERT_EQ(openline("exec:sh -c 'echo hello; exit 3'", 9600, true, nullptr), 0);
  EXPECT_EQ(readline(), "hello");
  char c;
  EXPECT_EQ(sread(&c, 1, 60), 0);
  EXPECT_TRUE(linegone());
  closeline();
  EXPECT_EQ(count("ended before the line carried anything"), 0u) << logtext();
  EXPECT_NE(logtext().find("closeline: sh ended (exit status 3)"), std::string::npos) << logtext();
}

// A command that does not end: SIGTERM after the grace, SIGKILL after the
// wait for SIGTERM; programs it started go with it; it is reaped.
TEST_F(ExecLine, CloseEndsTheCommandAndItsGroup) {
  exectiming.gracems = 100;
  // A group that obeys SIGTERM gets all the time a loaded machine may need
  // to end (it ends at once, so the test does not wait for it); one that
  // ignores it is killed after 300 ms.
  const struct {
    const char *command;
    int termms;
    const char *how;
    bool killed;
  } cases[] = {
      {"exec:sh -c 'sleep 1000 & echo $!; exec sleep 1000'", 30000, "killed by signal 15", false},
      {"exec:sh -c 'trap \"\" TERM; sleep 1000 & echo $!; while :; do read x || sleep 1; done'",
       300, "killed by signal 9", true},
  };
  for (const auto &c : cases) {
    exectiming.termms = c.termms;
    ASSERT_EQ(openline(c.command, 9600, true, nullptr), 0);
    pid_t pid = uartport().exec.pid;
    pid_t helper = std::stoi(readline());
    closeline();
    EXPECT_TRUE(processgone(pid)) << c.command;
    EXPECT_TRUE(processgone(helper)) << c.command;
    EXPECT_NE(logtext().find(std::string("closeline: sh ended (") + c.how + ")"), std::string::npos)
        << logtext();
    EXPECT_EQ(logtext().find("of SIGTERM; SIGKILL") != std::string::npos, c.killed);
  }
}

TEST_F(ExecLine, RefusalsRunNothing) {
  TempTree tree;
  std::string mark = tree.path("ran");
  const struct {
    std::string command;
    const char *address;
    const char *logged;
  } cases[] = {
      {"exec:/nonexistent/velk-prog %s", "beta",
       "openline: cannot run /nonexistent/velk-prog: No such file or directory"},
      {"exec:touch " + mark + " %s", "-oProxyCommand=x", "cannot stand for %s"},
      {"exec:touch " + mark + " %s", "", "cannot stand for %s"},
      {"exec:", "beta", "no command after exec:"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(openline(c.command.c_str(), 9600, true, c.address), -1) << c.command;
    EXPECT_NE(logtext().find(c.logged), std::string::npos) << logtext();
    closeline();
  }
  EXPECT_NE(access(mark.c_str(), F_OK), 0);
}
