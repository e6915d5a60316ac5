// Choosing the systems to call and scanning their work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "call/dcp.h"
#include "connect/currentcall.h"
#include "connect/systems.h"
#include "security/security.h"
#include "support/hostable.h"
#include "support/hostcalls.h"
#include "support/settings.h"
#include "support/syslock.h"
#include "fixtures/lockholder.h"
#include "logcapture.h"
#include "tempdir.h"

namespace {

class Systems : public ::testing::Test {
 protected:
  void SetUp() override {
    resetsettings();
    resethosttable();
    resetsecurity();
    resetcurrentcall();
    resetrunstate();
    resetworkscan();
    // The record of calls is program-wide: a failure another test noted
    // would hold a neighbour back here.
    resethostcalls();
    settings.confdir = dir.path();
    settings.spooldir = dir.file("spool");
    settings.nodename = "home";
    settings.domain = "home.UUCP";
  }
  void TearDown() override {
    unlocksystem();
    resetworkscan();
    if (runstate.fsys) fclose(runstate.fsys);
    runstate.fsys = nullptr;
    resethosttable();
    resethostcalls();
  }
  // Write the systems file, load the host table and give the named hosts
  // permissions.
  void systems(const std::string &text, std::initializer_list<const char *> permitted) {
    dir.write("systems", text);
    loadhost();
    for (const char *h : permitted) findhost(h)->security = &entry;
    runstate.fsys = fopen(dir.file("systems").c_str(), "r");
  }
  void work(const std::string &host8, const std::string &name) {
    std::string d = dir.file("spool/" + host8 + "/C");
    (void)!system(("mkdir -p '" + d + "'").c_str());
    dir.write("spool/" + host8 + "/C/" + name, "S a b c\n");
  }
  // The letters getsystem returns until the end of the file.
  std::string run(const char *selector) {
    runstate.sysselector = selector;
    rewind(runstate.fsys);
    std::string s;
    char c;
    while ((c = getsystem()) != 'L') {
      s += c;
      if (c == 'B') {
        EXPECT_EQ(workfile, nullptr);
      }
    }
    return s;
  }
  TempDir dir;
  SecurityEntry entry;
};

const char *const systemsfile =
    "# systems\n"
    "\n"
    "alpha Any hayes 2400 111 g \"\" \"\" ogin:-BREAK-ogin: uucp word: secret\n"
    "beta Never hayes 2400 222 gf\n"
    "alpha Any hayes 1200 333 g\n"
    "gamma Any hayes 2400 444 g\n";

TEST_F(Systems, SelectorAllAnyAndName) {
  systems(systemsfile, {"alpha", "beta"});
  work("alpha", "C.alphaA0001");
  LogCapture log(0);
  EXPECT_EQ(run("all"), "BBBA");
  EXPECT_TRUE(log.has("getsystem: system \"gamma\" not defined in PERMISSIONS file\n"));
  EXPECT_EQ(run("any"), "BABA");  // beta and gamma have no work
  EXPECT_EQ(run("beta"), "ABAA");
  EXPECT_EQ(run("Beta"), "AAAA");  // the selector is matched exactly
  didcall("alpha");
  EXPECT_EQ(run("all"), "ABAA");  // reached already: both alpha lines skipped
  EXPECT_EQ(calledhost("alpha"), 1);
  EXPECT_EQ(calledhost("beta"), 0);
}

// A second scheduled run while the first talks to beta: beta is skipped
// with one level-1 line, gamma is called; the lock of the system being
// called is held from getsystem until the next line is read.
TEST_F(Systems, LockedNeighbourIsSkippedAndTheOthersAreCalled) {
  systems("beta Any h 2400 1 g\ngamma Any h 2400 2 g\n", {"beta", "gamma"});
  work("beta", "C.betaA0001");
  work("gamma", "C.gammaA0001");
  LockHolder first("beta");
  ASSERT_TRUE(first.held());
  LogCapture log(2);
  runstate.sysselector = "any";
  EXPECT_EQ(getsystem(), 'A');
  EXPECT_TRUE(log.has("\n(1) getsystem: system \"beta\" is locked by process " +
                            std::to_string(first.pid()) +
                            ": a conversation with it is under way\n"))
      << log.text();
  EXPECT_EQ(getsystem(), 'B');
  EXPECT_STREQ(currentcall.remotename, "gamma");
  EXPECT_EQ(lockholder("gamma"), getpid());
  EXPECT_EQ(getsystem(), 'L');
  EXPECT_EQ(lockholder("gamma"), 0);  // released when the next line was read
  // A named system that is locked is skipped the same way.
  rewind(runstate.fsys);
  EXPECT_EQ(run("beta"), "AA");
}

// The work is looked at again under the lock: a conversation that ended
// just before may have sent it.  (The lock file itself is no work.)
TEST_F(Systems, AnyRunFindsTheWorkGoneOnceItHasTheLock) {
  systems("beta Any h 2400 1 g\n", {"beta"});
  work("beta", "C.betaA0001");
  runstate.sysselector = "any";
  ASSERT_EQ(getsystem(), 'B');
  EXPECT_EQ(getsystem(), 'L');
  // The lock file sits beside C/, not in it: scanning never sees it.
  std::remove(dir.file("spool/beta/C/C.betaA0001").c_str());
  rewind(runstate.fsys);
  EXPECT_EQ(run("any"), "A");
}

TEST_F(Systems, TheChosenLineBecomesTheCurrentCall) {
  systems(systemsfile, {"alpha"});
  runstate.sysselector = "all";
  currentcall.callstats.calls = 5;
  LogCapture log(8);
  ASSERT_EQ(getsystem(), 'B');
  const CurrentCall &c = currentcall;
  EXPECT_STREQ(c.remotename, "alpha");
  EXPECT_STREQ(c.protocol, "g");
  ASSERT_EQ(c.kflds, 12);
  EXPECT_STREQ(c.flds[3], "2400");
  EXPECT_STREQ(c.flds[6], "");
  EXPECT_STREQ(c.flds[8], "ogin:-BREAK-ogin:");
  EXPECT_STREQ(c.flds[11], "secret");
  EXPECT_EQ(c.hostp, findhost("alpha"));
  EXPECT_EQ(c.cursecurity, &entry);
  EXPECT_EQ(c.callstats.calls, 0);
  EXPECT_TRUE(log.has("(8) sysline=\"alpha Any hayes 2400 111 g \"\" \"\" ogin:-BREAK-ogin: uucp word: ********\"\n"));
  EXPECT_TRUE(log.has("(6) expect [10]:\tword:\nsend   [11]:\t********\n"));
  EXPECT_FALSE(log.has("secret"));
  EXPECT_TRUE(log.has("(6) expect [08]:\togin:-BREAK-ogin:\nsend   [09]:\tuucp\n"));
  EXPECT_TRUE(log.has("(2) remote=alpha, call-time=Any, device=hayes, telephone=111, "
                      "protocol=g\n"));
  EXPECT_TRUE(log.has("(8) calledhost: Checking for host 'alpha'\n"));
}

// The script's own passwords (the send text after an expect ending in
// "word:", in any letter case and in any alternate) appear at no level.
TEST_F(Systems, ScriptPasswordsAreMaskedInEveryListing) {
  systems("alpha Any hayes 2400 111 g ogin:--ogin: Ualpha PASSWORD:-\\r-ssword: \"pw one\" "
          "ogin: word: ssword:-BREAK-Password: pw-three\n",
          {"alpha"});
  runstate.sysselector = "all";
  LogCapture log(20);
  ASSERT_EQ(getsystem(), 'B');
  EXPECT_STREQ(currentcall.flds[9], "pw one");
  EXPECT_TRUE(log.has("(8) sysline=\"alpha Any hayes 2400 111 g ogin:--ogin: Ualpha PASSWORD:-\\r-ssword: "
                      "******** ogin: word: ssword:-BREAK-Password: ********\"\n"))
      << log.text();
  EXPECT_TRUE(log.has("(6) expect [06]:\togin:--ogin:\nsend   [07]:\tUalpha\n"));
  EXPECT_TRUE(log.has("(6) expect [08]:\tPASSWORD:-\\r-ssword:\nsend   [09]:\t********\n"));
  // "word:" is sent as a user id here: only what follows an expect counts.
  EXPECT_TRUE(log.has("(6) expect [10]:\togin:\nsend   [11]:\tword:\n"));
  EXPECT_TRUE(log.has("(6) expect [12]:\tssword:-BREAK-Password:\nsend   [13]:\t********\n"));
  EXPECT_FALSE(log.has("pw one"));
  EXPECT_FALSE(log.has("pw-three"));
}

TEST_F(Systems, OddScriptListsAnEmptySendAndQuotesKeepBlanks) {
  systems("alpha Any hayes 2400 111 g \" ogin:\" x word:\n", {"alpha"});
  runstate.sysselector = "all";
  LogCapture log(6);
  ASSERT_EQ(getsystem(), 'B');
  EXPECT_STREQ(currentcall.flds[6], " ogin:");
  EXPECT_TRUE(log.has("expect [08]:\tword:\nsend   [09]:\t\n"));
}

TEST_F(Systems, OverlongLinesAndFieldsAreSkipped) {
  std::string many = "alpha Any hayes 2400 111 g";
  for (int i = 6; i < 61; i++) many += " f";  // 61 fields
  std::string sixty = "alpha Any hayes 2400 111 g";
  for (int i = 6; i < 60; i++) sixty += " f";
  std::string longline = "alpha Any hayes 2400 111 g " + std::string(600, 'x');
  systems(longline + "\n" + many + "\n" + "averyveryverylongname1 Any hayes 2400 1 g\n" +
              "alpha Any hayes 2400 111 gfxyzw\n" + sixty + "\n",
          {"alpha", "averyveryverylongname1"});
  LogCapture log(0);
  EXPECT_EQ(run("all"), "AAAAB");
  EXPECT_TRUE(log.has("getsystem: systems file line longer than 511 characters skipped"));
  EXPECT_TRUE(log.has("getsystem: systems file line for \"alpha\" has 61 fields, more than 60"));
  EXPECT_TRUE(log.has("getsystem: system name \"averyveryverylongname1\" is longer than 19"));
  EXPECT_TRUE(log.has("getsystem: protocol field \"gfxyzw\" of \"alpha\" is longer than 5"));
  EXPECT_EQ(currentcall.kflds, 60);
}

TEST_F(Systems, IndentedCommentIsAnUnknownHost) {
  systems("  # not a comment\nalpha Any hayes 2400 111 g\n", {"alpha"});
  runstate.sysselector = "all";
  EXPECT_EXIT(
      {
        logstate.stream = stderr;
        getsystem();
      },
      ::testing::ExitedWithCode(69), "calledhost: Cannot find host \"#\"");
}

TEST_F(Systems, ScandirWalksOneHostAtATime) {
  systems("alpha Any h 2400 1 g\nlonghostname Any h 2400 2 g\n", {});
  work("alpha", "C.alphaA0001");
  work("alpha", "C.alphaA0002");
  work("longhost", "C.longhoA0003");
  LogCapture log(5);
  std::set<std::string> seen;
  ASSERT_EQ(scandir("alpha"), 'e');
  ASSERT_NE(workfile, nullptr);
  seen.insert(workfilename);
  ASSERT_EQ(scandir("alpha"), 'e');
  seen.insert(workfilename);
  std::string d = dir.file("spool/alpha/C");
  EXPECT_EQ(seen, (std::set<std::string>{d + "/C.alphaA0001", d + "/C.alphaA0002"}));
  EXPECT_TRUE(log.has("scandir: matched \"" + d + "/C.alphaA0001\"\n"));
  EXPECT_EQ(scandir("alpha"), 'j');
  EXPECT_EQ(workfile, nullptr);
  EXPECT_TRUE(log.has("scandir: \"" + d + "\" not matched\n"));
  // Another name starts over in its own directory: the first 8 characters.
  ASSERT_EQ(scandir("alpha"), 'e');
  ASSERT_EQ(scandir("longhostname"), 'e');
  EXPECT_EQ(std::string(workfilename), dir.file("spool/longhost/C/C.longhoA0003"));
  ASSERT_EQ(scandir("alpha"), 'e');  // alpha again from its first file
  EXPECT_EQ(scandir(nullptr), 'j');
  EXPECT_EQ(workfile, nullptr);
  EXPECT_EQ(scandir("nowork"), 'j');
  EXPECT_TRUE(log.has("scandir: couldn't opendir() " + dir.file("spool/nowork/C") + "\n"));
}

// A work directory the program may not read (EACCES) holds no work for
// that system, with a level-2 line; the next system's work is found.  Run
// in a child without root's rights, which read every directory.
TEST_F(Systems, UnreadableWorkDirectoryIsNoWork) {
  systems("alpha Any h 2400 1 g\ngamma Any h 2400 2 g\n", {"alpha", "gamma"});
  work("alpha", "C.alphaA0001");
  work("gamma", "C.gammaA0001");
  for (const char *d : {"", "/spool", "/spool/alpha", "/spool/gamma", "/spool/gamma/C"})
    chmod((dir.path() + d).c_str(), 0755);
  chmod(dir.file("spool/gamma/C/C.gammaA0001").c_str(), 0644);
  chmod(dir.file("spool/alpha/C").c_str(), 0700);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        LogCapture log(2);
        bool none = scandir("alpha") == 'j';
        bool said = log.has("scandir: cannot read " + dir.file("spool/alpha/C") + ": Permission denied\n");
        bool next = scandir("gamma") == 'e';
        _exit(none && said && next ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Names as the queueing tool stores them for the remote "beta" (the
// default character set): "-h3fp7q" stands for C.beta00002 and "-jy~4o}"
// for C.betaA0001.
TEST_F(Systems, ScandirTakesWorkByGradeThenAgeAndHonoursAGradeLimit) {
  systems("beta Any h 2400 1 g\n", {});
  struct {
    const char *name;
    time_t mtime;
  } files[] = {
      {"C.betaa0009", 100}, {"C.betaN0005", 300}, {"C.betaN0004", 200}, {"-jy~4o}", 500},
      {"C.beta90007", 900}, {"-h3fp7q", 600},     {"handmade", 50},     {"C.betaZ0003", 10},
  };
  for (const auto &f : files) {
    work("beta", f.name);
    struct timespec t[2] = {{f.mtime, 0}, {f.mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(std::string("spool/beta/C/") + f.name).c_str(), t, 0),
              0);
  }
  auto order = [&]() {
    std::vector<std::string> got;
    while (scandir("beta") == 'e') {
      std::string path = workfilename;
      got.push_back(path.substr(path.rfind('/') + 1));
    }
    return got;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{"-h3fp7q", "C.beta90007", "-jy~4o}", "C.betaN0004",
                                               "C.betaN0005", "C.betaZ0003", "C.betaa0009",
                                               "handmade"}));
  currentcall.gradelimit = 'N';
  EXPECT_EQ(order(), (std::vector<std::string>{"-h3fp7q", "C.beta90007", "-jy~4o}", "C.betaN0004",
                                               "C.betaN0005"}));
  currentcall.gradelimit = '0';
  EXPECT_EQ(order(), (std::vector<std::string>{"-h3fp7q"}));
  // A file taken up whole in this call is not offered again until the
  // next conversation.
  currentcall.gradelimit = 0;
  worktaken(dir.file("spool/beta/C/C.beta90007").c_str());
  EXPECT_EQ(order().size(), 7u);
  forgettaken();
  EXPECT_EQ(order().size(), 8u);
}

}  // namespace
