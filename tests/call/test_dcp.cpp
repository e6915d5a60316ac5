#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "call/dcp.h"
#include "call/states.h"
#include "fixtures/ptypair.h"
#include "line/serial.h"
#include "support/breaksig.h"
#include "support/config.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/timing.h"

namespace {
// What the injected state functions answer, one letter per call, and what
// they were given.
struct Script {
  // Letters per operation name, taken from the left by next; e.g. {"getsystem", "BL"} answers 'B',
  // then 'L'.
  std::map<std::string, std::string> answers;
  std::vector<std::string> calls;  // "name" or "name(argument)"
  // Taken one character per checktime call; an empty string answers open.
  std::string checktimes;          // '1' open, '0' closed, one per call
  // Each argument sleepsecs was given, in order; nothing actually sleeps.
  std::vector<int32_t> sleeps;
  // What LoadSecurity returns: 1 when true, 0 when false.
  bool security = true;
  bool breakinstate = false;  // getsystem raises SIGINT without waiting
} script;

// operator[] creates an empty entry for a name with no answers, so a name never scripted and one
// whose letters are used up both answer 'L'. E.g. "BL" gives 'B', 'L', then 'L' again.
char next(const std::string &name) {
  std::string &a = script.answers[name];
  if (a.empty()) return 'L';  // an unexpected call ends the machine
  char c = a[0];
  a.erase(0, 1);
  return c;
}
// Used by the operations without an argument; those with one push their own "name(argument)" text
// and call next directly.
char record(const std::string &name) {
  script.calls.push_back(name);
  return next(name);
}

// Starts from wiredstates so that every member has a value, then replaces each operation.
// clearwork, LoadSecurity, checktime and sleepsecs are not recorded in script.calls, so expected
// call strings never show them.
CallStates injected() {
  CallStates s = wiredstates();
  s.getsystem = [] {
    if (script.breakinstate) std::raise(SIGINT);
    return record("getsystem");
  };
  s.callup = [] { return record("callup"); };
  s.Startup = [] { return record("Startup"); };
  // The role is recorded so the scenarios can check that 0, 1 or 7 reached process unchanged.
  s.process = [](int16_t role) {
    script.calls.push_back("process(" + std::to_string(role) + ")");
    return next("process");
  };
  s.sendhangup = [] { return record("sendhangup"); };
  s.shutmodem = [] { script.calls.push_back("shutmodem"); };
  s.callpassive = [](uint16_t speed) {
    script.calls.push_back("callpassive(" + std::to_string(speed) + ")");
    return next("callpassive");
  };
  s.callin = [](const char *w) {
    script.calls.push_back(std::string("callin(") + (w ? w : "none") + ")");
    return next("callin");
  };
  s.login = [] { return record("login"); };
  s.loginbypass = [](const char *user) {
    script.calls.push_back(std::string("loginbypass(") + user + ")");
    return next("loginbypass");
  };
  s.startup = [] { return record("startup"); };
  s.clearwork = [] {};
  s.HostStatus = [] { script.calls.push_back("HostStatus"); };
  s.writestatus = [] { script.calls.push_back("writestatus"); };
  s.LoadSecurity = [] { return script.security ? 1 : 0; };
  // The window text and time are ignored; only the scripted character decides.
  s.checktime = [](const char *, int32_t) {
    char c = script.checktimes.empty() ? '1' : script.checktimes[0];
    if (!script.checktimes.empty()) script.checktimes.erase(0, 1);
    return c == '1' ? 1 : 0;
  };
  // Returns n without waiting, so a closed login window costs no real time.
  s.sleepsecs = [](int32_t n) {
    script.sleeps.push_back(n);
    return n;
  };
  return s;
}

// Reads the whole file into one string.
std::string readfile(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The letters of the "(4) M state = X" / "(4) S state = X" lines; a state
// entered again at once is folded into "last message repeated N times".
std::string visited(const std::string &log) {
  // Example: "(4) M state = A" then "(4) last message repeated 2 times" yields "AAA".
  std::string out;
  std::istringstream in(log);
  std::string line;
  bool statelast = false;
  while (std::getline(in, line)) {
    long n = 0;
    // rfind at position 0 is a prefix test; log() has already taken the date and process prefix
    // off.
    if (line.rfind("(4) M state = ", 0) == 0 || line.rfind("(4) S state = ", 0) == 0) {
      out += line.back();
      statelast = true;
    } else if (statelast && std::sscanf(line.c_str(), "(4) last message repeated %ld times", &n) == 1) {
      // statelast makes the repeat count apply only when the line right before it was a state
      // line, not some other repeated message.
      out += std::string(static_cast<size_t>(n), out.back());
    } else {
      statelast = false;
    }
  }
  return out;
}

// A spool directory to run in and a configuration directory with an empty
// systems file.
class DriverTest : public testing::Test {
 protected:
  // The spool directory becomes the working directory, so uucico.log and syslog are created there.
  // The old directory is saved so TearDown can return to it before removing the tree. The script
  // is reset before the injected states are installed.
  void SetUp() override {
    char tmpl[] = "/tmp/velkdcpXXXXXX";
    dir = mkdtemp(tmpl);
    ASSERT_EQ(0, system(("mkdir -p " + dir + "/spool " + dir + "/conf && : > " + dir +
                         "/conf/systems").c_str()));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    home = cwd;
    ASSERT_EQ(0, chdir((dir + "/spool").c_str()));
    resetlogging();
    resetkeywords(configtable);
    settings.confdir = dir + "/conf";
    // The login-window test expects this modem name in its "Enabling hayes" line.
    settings.inmodem = std::string("hayes");
    script = Script();
    callstates = injected();
  }
  // Closes the log before resetting it, and changes back to home before rm -rf removes the working
  // directory.
  void TearDown() override {
    if (logstate.stream) std::fclose(logstate.stream);
    resetlogging();
    resetcallstates();
    resetrunstate();
    resetkeywords(configtable);
    ASSERT_EQ(0, chdir(home.c_str()));
    ASSERT_EQ(0, system(("rm -rf " + dir).c_str()));
  }
  // argv points into the strings of args, which stay alive until dcpmain returns; the trailing
  // nullptr ends the list. Standard output is captured into out.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), "uucico");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int rc = dcpmain(static_cast<int>(args.size()), argv.data());
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  std::string rawlog() { return readfile(dir + "/spool/uucico.log"); }
  // The log with each line's date, time and process prefix taken off.
  std::string log() {
    // multiline makes ^ match at each line start, so every line loses "yyyy-mm-dd hh:mm:ss [pid]
    // ".
    static const std::regex prefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[[^\]\n]*\] )",
                                   std::regex::multiline);
    return std::regex_replace(rawlog(), prefix, "");
  }
  // Operation names joined by single spaces, in call order.
  std::string calls() {
    std::string s;
    for (auto &c : script.calls) s += (s.empty() ? "" : " ") + c;
    return s;
  }

  std::string dir, home, out;
};
}  // namespace

// Trace of "master, dial fails": getsystem answers B, so state B calls callup, which answers K.
// State K calls shutmodem and goes back to A. getsystem then answers L, writestatus runs, and the
// run exits 5 with the "Could not connect" closing line.
TEST_F(DriverTest, Scenarios) {
  struct Scenario {
    const char *name;
    std::vector<std::string> args;
    std::map<std::string, std::string> answers;
    const char *states;   // letters visited, in order
    const char *calls;    // operations called, in order
    int status;
    // "" requires that no "(0) " line appears at all.
    const char *closing;  // closing message, or "" when a conversation took place
  } scenarios[] = {
      {"master, nothing to call", {}, {{"getsystem", "L"}}, "A",
       "HostStatus getsystem writestatus", 5, "No work for requested system or wrong time to call."},
      {"master, dial fails", {}, {{"getsystem", "BL"}, {"callup", "K"}}, "ABKA",
       "HostStatus getsystem callup shutmodem getsystem writestatus", 5,
       "Could not connect to remote system."},
      {"master, not called now still counts as attempted", {}, {{"getsystem", "BL"}, {"callup", "A"}},
       "ABA", "HostStatus getsystem callup getsystem writestatus", 5,
       "Could not connect to remote system."},
      {"master, two calls, one conversation",
       {"-s", "all"},
       {{"getsystem", "BABL"}, {"callup", "GG"}, {"Startup", "JH"}, {"process", "J"},
        {"sendhangup", "KK"}},
       "ABGJKAABGHJKA",
       "HostStatus getsystem callup Startup sendhangup shutmodem getsystem getsystem callup "
       "Startup process(1) sendhangup shutmodem getsystem writestatus",
       0, ""},
      {"master, clock entry", {}, {{"getsystem", "BL"}, {"callup", "G"}, {"Startup", "K"}}, "ABGKA",
       "HostStatus getsystem callup Startup shutmodem getsystem writestatus", 5,
       "Could not connect to remote system."},
      {"slave answering", {"-r", "0"},
       {{"callin", "E"}, {"login", "G"}, {"startup", "I"}, {"process", "J"}, {"sendhangup", "K"}},
       "ADEGIJK",
       "HostStatus callin(none) login startup process(0) sendhangup shutmodem writestatus", 0, ""},
      {"slave answering fails until the window closes", {"-r", "0"}, {{"callin", "AAL"}}, "ADADAD",
       "HostStatus callin(none) callin(none) callin(none) writestatus", 5,
       "No work for requested system or wrong time to call."},
      {"slave, failed login", {"-r", "0"}, {{"callin", "E"}, {"login", "K"}}, "ADEK",
       "HostStatus callin(none) login shutmodem writestatus", 5,
       "No work for requested system or wrong time to call."},
      {"passive user", {"-w", "fred", "-z", "2400"},
       {{"callpassive", "F"}, {"loginbypass", "G"}, {"startup", "J"}, {"sendhangup", "K"}},
       "ACFGJK",
       "HostStatus callpassive(2400) loginbypass(fred) startup sendhangup shutmodem writestatus", 5,
       "No work for requested system or wrong time to call."},
      {"-w then -r 1 is master mode", {"-w", "fred", "-r", "1"}, {{"getsystem", "L"}}, "A",
       "HostStatus getsystem writestatus", 5, "No work for requested system or wrong time to call."},
      {"any role but 1 is a slave and process gets it", {"-r", "7", "-n"},
       {{"callin", "E"}, {"login", "G"}, {"startup", "I"}, {"process", "J"}, {"sendhangup", "K"}},
       "ADEGIJK",
       "HostStatus callin(none) login startup process(7) sendhangup shutmodem writestatus", 0, ""},
  };
  for (const Scenario &s : scenarios) {
    SetUp();
    script.answers = s.answers;
    // -x 4 is the level at which the "M state" and "S state" lines are logged, which visited
    // reads.
    std::vector<std::string> args = {"-x", "4"};
    args.insert(args.end(), s.args.begin(), s.args.end());
    // Runs that held a conversation exit 0; the others exit 5.
    EXPECT_EQ(run(args), s.status) << s.name;
    std::string text = log();
    EXPECT_EQ(visited(text), s.states) << s.name;
    EXPECT_EQ(calls(), s.calls) << s.name;
    // The closing text must be a whole level-0 line, ending in a newline.
    if (*s.closing)
      EXPECT_NE(text.find(std::string("(0) ") + s.closing + "\n"), std::string::npos) << s.name;
    else
      EXPECT_EQ(text.find("(0) "), std::string::npos) << s.name << "\n" << text;
    // After dcpmain the log stream is null again, meaning output goes to standard output.
    EXPECT_EQ(logstate.stream, nullptr) << s.name;  // back to standard output
    TearDown();
  }
}

// The closing line is the same for every run without a conversation; the
// answering side adds one that says why no caller was served, and a
// named system that no systems-file line has is called unknown.
TEST_F(DriverTest, ClosingLineIsFollowedByWhatWentWrong) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::map<std::string, std::string> answers;
    // The expected line after the closing line, compared as a whole line.
    const char *detail;  // the line after the closing line, "" for none
  } cases[] = {
      {"window closed", {"-r", "0"}, {{"callin", "L"}},
       "(0) dcpmain: no caller was served: the login window closed before a caller came"},
      {"login failed", {"-r", "0"}, {{"callin", "E"}, {"login", "K"}},
       "(0) dcpmain: no caller was served: the caller did not log in as a UUCP system (see the "
       "login lines above)"},
      {"preset user not a system", {"-w", "fred"}, {{"callpassive", "F"}, {"loginbypass", "K"}},
       "(0) dcpmain: no caller was served: the user on the line is not a UUCP system (see the "
       "login lines above)"},
      {"handshake failed", {"-r", "0"}, {{"callin", "E"}, {"login", "G"}, {"startup", "J"}, {"sendhangup", "K"}},
       "(0) dcpmain: no caller was served: the caller was refused or the start-up handshake failed "
       "(see above)"},
      {"master with any", {}, {{"getsystem", "L"}}, ""},
      {"master with all", {"-s", "all"}, {{"getsystem", "L"}}, ""},
  };
  for (const Case &c : cases) {
    SetUp();
    script.answers = c.answers;
    std::vector<std::string> args = {"-x", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(args), 5) << c.name;
    std::string text = log();
    size_t closing = text.find("(0) No work for requested system or wrong time to call.\n");
    ASSERT_NE(closing, std::string::npos) << c.name << "\n" << text;
    // The text after the closing line; next is its first line.
    std::string rest = text.substr(text.find('\n', closing) + 1);
    std::string next = rest.substr(0, rest.find('\n'));
    if (*c.detail)
      EXPECT_EQ(next, c.detail) << c.name;
    else
      EXPECT_EQ(rest.find("dcpmain:"), std::string::npos) << c.name << "\n" << text;
    TearDown();
  }
}

// The first run checks that the options land in runstate and logstate. The second run, after a
// fresh SetUp, checks the defaults with no arguments. A debug level set before the run stays in
// force, as the "debug=6" line shows.
TEST_F(DriverTest, OptionsAndTheirDefaults) {
  script.answers = {{"getsystem", "L"}};
  EXPECT_EQ(run({"-x", "3", "-s", "kremvax", "-n", "-u", "Any"}), 5);
  EXPECT_EQ(runstate.sysselector, "kremvax");
  EXPECT_TRUE(runstate.forcecall);
  EXPECT_EQ(runstate.loginwindow, std::string("Any"));
  EXPECT_EQ(logstate.debuglevel, 3);
  TearDown();
  SetUp();
  logstate.debuglevel = 6;  // as if set from VELKDEBUG
  script.answers = {{"getsystem", "L"}};
  EXPECT_EQ(run({}), 5);
  EXPECT_EQ(runstate.role, 1);
  EXPECT_EQ(runstate.sysselector, "any");
  EXPECT_FALSE(runstate.forcecall);
  std::string text = log();
  EXPECT_NE(text.find("(2) Using system file '" + dir + "/conf/systems'\n"), std::string::npos);
  EXPECT_NE(text.find("(2) calling \"any\", debug=6\n"), std::string::npos);
}

// Each case exits 4, writes nothing to standard output and creates no uucico.log. Only the end of
// standard error is compared, since other text may come before the expected message. Accepted
// debug levels are 0 to 20.
TEST_F(DriverTest, UsageErrorsReturnFourBeforeAnyLogFile) {
  const char *usage =
      "\nUsage:\tuucico [-s sys] [-r 1|0] [-x debug] [-u time] [-n] [-f] [-q] [-w user] [-z bps]\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-?"}, usage},
      {{"-y"}, usage},
      {{"-s"}, usage},
      {{"-n", "stray"}, "Extra parameter(s) at end.\n"},
      {{"-x", "21"}, std::string("uucico: debug level 21 is outside 0 to 20\n") + usage},
      {{"-x", "-1"}, std::string("uucico: debug level -1 is outside 0 to 20\n") + usage},
      {{"-x", "99999"}, std::string("uucico: debug level 99999 is outside 0 to 20\n") + usage},
      {{"-x", "2", "--", "stray"}, "Extra parameter(s) at end.\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(c.args), 4);
    std::string err = testing::internal::GetCapturedStderr();
    // Standard output may be a caller's connection: nothing goes there.
    EXPECT_EQ(out, "") << c.args[0];
    ASSERT_GE(err.size(), c.out.size()) << c.args[0];
    EXPECT_EQ(err.substr(err.size() - c.out.size()), c.out) << c.args[0];
    EXPECT_NE(access("uucico.log", F_OK), 0);
  }
}

TEST_F(DriverTest, LoginWindowClosedAtStart) {
  // With "0001", checktime reports the window closed three times, then open.
  script.checktimes = "0001";
  script.answers = {{"callin", "L"}};
  // The expected result is two 60-second sleeps, the waiting message logged once, and callin
  // receiving the window text.
  EXPECT_EQ(run({"-r", "0", "-u", "Wk0800-1700"}), 5);
  EXPECT_EQ(script.sleeps, (std::vector<int32_t>{60, 60}));
  std::string text = log();
  const std::string said = "dcpmain: awaiting login window Wk0800-1700\n";
  size_t first = text.find(said);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(said, first + 1), std::string::npos);  // said once
  EXPECT_EQ(calls(), "HostStatus callin(Wk0800-1700) writestatus");
}

// With the window "Any" open, nothing sleeps and the log names the modem from settings.inmodem.
TEST_F(DriverTest, LoginWindowOpenSaysWhichModem) {
  script.answers = {{"callin", "L"}};
  EXPECT_EQ(run({"-x", "2", "-r", "0", "-u", "Any"}), 5);
  EXPECT_TRUE(script.sleeps.empty());
  EXPECT_NE(log().find("(2) Enabling hayes for remote login until 'Any'\n"), std::string::npos);
}

// The transfer log "syslog" is created in the spool directory, and runstate.fsyslog is null once
// dcpmain returns.
TEST_F(DriverTest, SyslogOptionOpensTheTransferLog) {
  settings.options[OPT_SYSLOG] = 1;
  script.answers = {{"getsystem", "L"}};
  EXPECT_EQ(run({}), 5);
  EXPECT_EQ(access("syslog", F_OK), 0);
  EXPECT_EQ(runstate.fsyslog, nullptr);  // closed at the end
}

// A program started for a caller's login (its shell) inherits neither log:
// both are open while the login runs, and a child that execs sees neither
// descriptor.
TEST_F(DriverTest, LoginProgramsInheritNoLog) {
  settings.options[OPT_SYSLOG] = 1;
  static std::vector<std::string> seen;
  seen.clear();
  // Replaces login to probe both log descriptors while they are open. It answers 'K', so the login
  // fails and the run exits 5.
  callstates.login = [] {
    for (FILE *f : {logstate.stream, runstate.fsyslog}) {
      if (f == nullptr) {
        seen.push_back("not open");
        continue;
      }
      // The command execs a shell that tests /proc/<its own pid>/fd/<n>. Success means descriptor
      // n survived an exec, that is, it was inherited.
      std::string probe = "exec /bin/sh -c '[ -e /proc/$$/fd/" + std::to_string(fileno(f)) + " ]'";
      seen.push_back(std::system(probe.c_str()) == 0 ? "inherited" : "closed");
    }
    return 'K';
  };
  script.answers = {{"callin", "E"}};
  EXPECT_EQ(run({"-r", "0"}), 5);
  EXPECT_EQ(seen, (std::vector<std::string>{"closed", "closed"}));
}

// At the default debug level the log holds exactly this one line. regex_match must match the whole
// text.
TEST_F(DriverTest, DebugLevelOneLinesCarryTheTime) {
  script.answers = {{"getsystem", "L"}};
  EXPECT_EQ(run({}), 5);
  std::string text = rawlog();
  // "yyyy-mm-dd hh:mm:ss [pid] (0) No work..." and nothing from the levels above 1.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[(\d+)\] \(0\) No work for requested system or wrong time to call\.\n)")))
      << text;
  // dcpmain runs in the test process, so the bracketed pid is this process's pid.
  EXPECT_EQ(m[1].str(), std::to_string(getpid()));
}

// Each block runs in a child process. Unknown state letters and a security failure exit 69, a
// missing configuration directory exits 255, and a uucico.log that cannot be opened exits 69.
TEST_F(DriverTest, FailureExits) {
  EXPECT_EXIT(
      {
        script.answers["getsystem"] = "Z";
        run({});
      },
      testing::ExitedWithCode(69), "dcpmain: Unknown master state = Z");
  EXPECT_EXIT(
      {
        script.answers["callin"] = "B";
        run({"-r", "0"});
      },
      testing::ExitedWithCode(69), "dcpmain: Unknown slave state = B");
  EXPECT_EXIT(
      {
        script.security = false;
        run({});
      },
      testing::ExitedWithCode(69), "Unable to initialize security, see previous message");
  EXPECT_EXIT(
      {
        settings.confdir = dir + "/nowhere";
        run({});
      },
      testing::ExitedWithCode(255), "");
  EXPECT_EXIT(
      {
        mkdir("sub", 0777);  // earlier cases left a uucico.log here
        mkdir("sub/uucico.log", 0777);
        if (chdir("sub") != 0) std::abort();
        run({});
      },
      testing::ExitedWithCode(69), "Can't open: \"uucico.log\"\nuucico.log: Is a directory");
}

TEST_F(DriverTest, StandInsNeverLookSuccessful) {
  CallStates s = standinstates();
  testing::internal::CaptureStderr();
  std::string letters = {s.getsystem(), s.callup(), s.Startup(), s.process(1), s.sendhangup(),
                         s.callpassive(0), s.callin(nullptr), s.login(), s.loginbypass("fred"),
                         s.startup()};
  int security = s.LoadSecurity();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(letters, "LKJJKKLKKJ");  // end, failures, window closed: never a success letter
  EXPECT_EQ(security, 0);
  EXPECT_NE(said.find("getsystem: not available in this build\n"), std::string::npos);
  EXPECT_NE(said.find("LoadSecurity: not available in this build\n"), std::string::npos);
  EXPECT_EXIT(s.checktime("Any", 0), testing::ExitedWithCode(69), "");
  CallStates w = wiredstates();  // every operation is set
  for (auto p : {(void *)w.getsystem, (void *)w.callup, (void *)w.Startup, (void *)w.process,
                 (void *)w.sendhangup, (void *)w.shutmodem, (void *)w.callpassive, (void *)w.callin,
                 (void *)w.login, (void *)w.loginbypass, (void *)w.startup, (void *)w.clearwork,
                 (void *)w.HostStatus, (void *)w.writestatus, (void *)w.LoadSecurity,
                 (void *)w.checktime, (void *)w.sleepsecs})
    EXPECT_NE(p, nullptr);
}

// A break on an open terminal line logs the c_break line and the signal, then calls shutmodem, and
// exits 100. With no line open, SIGTERM exits 100 without shutmodem.
TEST_F(DriverTest, BreakShutsTheModemWhenTheLineIsOpen) {
  EXPECT_EXIT(
      {
        PtyPair pty;  // a terminal line: the modem is hung up
        openlinefd(pty.releaseslave(), "test", 2400, true);
        callstates.shutmodem = [] { std::fputs("shutmodem called\n", stderr); };
        logstate.stream = stderr;
        installbreak(c_break);
        std::raise(SIGINT);
        delayms(5000);  // the break ends the wait at once
        std::fputs("not reached\n", stderr);
      },
      testing::ExitedWithCode(100), "c_break: program aborted by user Ctrl-Break\n[^\n]*uucico: stopped by signal SIGINT\nshutmodem called\n$");
  EXPECT_EXIT(
      {
        callstates.shutmodem = [] { std::fputs("shutmodem called\n", stderr); };
        logstate.stream = stderr;
        installbreak(c_break);
        std::raise(SIGTERM);
        delayms(5000);
      },
      testing::ExitedWithCode(100), "Ctrl-Break\n[^\n]*uucico: stopped by signal SIGTERM\n$");  // no shutmodem
  // A network connection is simply closed: no modem pauses or lists (the
  // far end sees the end of the connection before the process ends).
  EXPECT_EXIT(
      {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        openlinefd(sv[0], "test", 2400, true);
        callstates.shutmodem = [] { std::fputs("shutmodem called\n", stderr); };
        logstate.stream = stderr;
        installbreak(c_break);
        std::atexit([] {
          // Prints only if the line is already closed when the exit handlers run.
          if (!lineopen()) std::fputs("line closed\n", stderr);
        });
        std::raise(SIGTERM);
        delayms(5000);
      },
      testing::ExitedWithCode(100), "Ctrl-Break\n[^\n]*uucico: stopped by signal SIGTERM\nline closed\n$");
  // getsystem raises SIGINT during its first call. The process exits 100 right after the first "M
  // state = A" line, so "finished" is never printed.
  EXPECT_EXIT(
      {
        script.breakinstate = true;
        script.answers["getsystem"] = "AAAL";
        installbreak(c_break);
        run({"-x", "4"});
        std::fputs("finished\n", stderr);
      },
      testing::ExitedWithCode(100), "M state = A\nc_break: program aborted by user Ctrl-Break\n[^\n]*uucico: stopped by signal [A-Z]+\n$");
}
