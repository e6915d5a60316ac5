// Modem files and the decisions of the dialing and answering states that
// need no line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "call/dcp.h"
#include "connect/checktime.h"
#include "connect/connectclock.h"
#include "connect/currentcall.h"
#include "connect/modem.h"
#include "connect/modemconfig.h"
#include "connect/modemline.h"
#include "fixtures/ptypair.h"
#include "line/serial.h"
#include "support/config.h"
#include "support/hostable.h"
#include "support/settings.h"
#include "logcapture.h"
#include "tempdir.h"

namespace {

// Each test starts from reset settings, modem and call state, with the configuration directory
// pointed at a fresh temporary directory; getmodem then reads "<name>.MDM" from that directory, as
// the loading message checked below shows.
class Modem : public ::testing::Test {
 protected:
  void SetUp() override {
    resetsettings();
    resetmodem();
    resetcurrentcall();
    resetrunstate();
    settings.confdir = dir.path();
  }
  // Resetting the clock here undoes any fixed clock a test installed through connectclock.now, so
  // later tests see the real time again.
  void TearDown() override {
    resetmodem();
    resetconnectclock();
  }
  TempDir dir;
};

// Keyword names match whatever their case ("Device="), text values keep trailing blanks, list
// values split into words with a quoted "" kept as an empty word, and repeated words under options
// each set their own flag.
TEST_F(Modem, LoadsEveryKeyword) {
  dir.write("hayes.MDM",
            "# a comment\n"
            "Device=/dev/ttyS1 extra\n"
            "dialprefix=ATDT  \n"
            "dialsuffix=W\n"
            "initialize=\"\" ATZ OK ATE0 OK\n"
            "connect=CONNECT\n"
            "answer=\"\" ATA CONNECT\n"
            "ring=RING\n"
            "hangup=\"\" ATH0 OK\n"
            "answertimeout=20\n"
            "chardelay=10\n"
            "dialtimeout=60\n"
            "modemtimeout=2\n"
            "scripttimeout=7\n"
            "gwindowsize=3\n"
            "gpacketsize=64\n"
            "inspeed=38400\n"
            "options=fixedspeed direct\n");
  LogCapture log(3);
  ASSERT_EQ(getmodem("hayes"), 1);
  EXPECT_TRUE(log.has("getmodem: loading modem configuration file " + dir.path() + "/hayes.MDM\n"));
  const ModemConfig &m = modemconfig;
  // Only the first word of a device value is kept for a port path, so "extra" is dropped.
  EXPECT_EQ(modemdevice(), "/dev/ttyS1");  // the first word names a port
  EXPECT_EQ(*m.dialprefix, "ATDT  ");
  EXPECT_EQ(*m.dialsuffix, "W");
  EXPECT_EQ(*m.initialize, (std::vector<std::string>{"", "ATZ", "OK", "ATE0", "OK"}));
  EXPECT_EQ(*m.connect, std::vector<std::string>{"CONNECT"});
  EXPECT_EQ(*m.hangup, (std::vector<std::string>{"", "ATH0", "OK"}));
  EXPECT_EQ(m.answertimeout, 20);
  EXPECT_EQ(m.chardelay, 10);
  EXPECT_EQ(m.dialtimeout, 60);
  EXPECT_EQ(m.modemtimeout, 2);
  EXPECT_EQ(m.scripttimeout, 7);
  EXPECT_EQ(m.gwindowsize, 3);
  EXPECT_EQ(m.gpacketsize, 64);
  EXPECT_EQ(static_cast<uint16_t>(m.inspeed), 38400);
  EXPECT_TRUE(modemflag(MODEM_FIXEDSPEED));
  EXPECT_TRUE(modemflag(MODEM_DIRECT));
}

// Loading "bare" after "full" must leave nothing from "full": timeouts return to their defaults
// (modem 3, dial 40, script 30, answer 0), inspeed to 0, unset lists to empty optionals and the
// direct flag off.
TEST_F(Modem, DefaultsAndNothingCarriedOver) {
  dir.write("full.MDM", "device=a\ndialprefix=ATDT\nmodemtimeout=9\noptions=direct\nring=RING\n");
  dir.write("bare.MDM", "device=b\ndialprefix=ATD\nbogus=1\n");
  ASSERT_EQ(getmodem("full"), 1);
  // The capture starts after the first load, so only messages from loading "bare" are seen; the
  // unknown-keyword warning appears even at level 0 and does not stop the load.
  LogCapture log(0);
  ASSERT_EQ(getmodem("bare"), 1);
  EXPECT_TRUE(log.has("Unknown keyword \"bogus\" in system configuration file ignored\n"));
  const ModemConfig &m = modemconfig;
  EXPECT_EQ(m.modemtimeout, 3);
  EXPECT_EQ(m.dialtimeout, 40);
  EXPECT_EQ(m.scripttimeout, 30);
  EXPECT_EQ(m.answertimeout, 0);
  EXPECT_EQ(m.inspeed, 0);
  EXPECT_FALSE(m.ring.has_value());
  EXPECT_FALSE(m.dialsuffix.has_value());
  EXPECT_FALSE(modemflag(MODEM_DIRECT));
}

// A nine-character name is refused before any file is read, while eight characters are accepted.
TEST_F(Modem, NameLengthSameNameAndMissingKeywords) {
  dir.write("abcdefgh.MDM", "device=x\ndialprefix=ATDT\n");
  dir.write("nodial.MDM", "device=y\n");
  LogCapture log(3);
  EXPECT_EQ(getmodem("abcdefghi"), 0);
  EXPECT_TRUE(log.has("getmodem: Invalid modem abcdefghi; must be 8 characters or less\n"));
  EXPECT_EQ(getmodem("abcdefgh"), 1);
  EXPECT_EQ(getmodem("abcdefgh"), 1);  // not read again
  std::string s = log.text();
  // The path appears exactly once in the log only if the second getmodem of the same name did not
  // read the file again.
  EXPECT_EQ(s.find("abcdefgh.MDM"), s.rfind("abcdefgh.MDM"));
  EXPECT_EQ(getmodem("nodial"), 0);
  EXPECT_TRUE(log.has("getmodem: configuration parameter \"dialprefix\" must be set.\n"));
  // The failed load of "nodial" means "abcdefgh" is no longer the loaded modem, so asking for it
  // again rereads the file and restores device "x".
  EXPECT_EQ(getmodem("abcdefgh"), 1);  // read again after the failed load
  s = log.text();
  EXPECT_NE(s.find("abcdefgh.MDM"), s.rfind("abcdefgh.MDM"));
  EXPECT_EQ(*modemconfig.device, "x");
}

// A misspelt keyword in a modem file keeps the usual line (which names the
// system configuration file) and gets one naming the modem file.
TEST_F(Modem, TypoInAModemFileIsReportedWithTheFile) {
  dir.write("typo.MDM", "device=x\ndialprefix=ATDT\ndialtimout=20\n");
  LogCapture log(2);
  EXPECT_EQ(getmodem("typo"), 1);
  EXPECT_EQ(log.text(), "(0) Unknown keyword \"dialtimout\" in system configuration file ignored\n"
                        "(0) readconfigfile: the unknown keyword \"dialtimout\" is in the modem file " +
                            dir.path() + "/typo.MDM\n");
}

// A missing file fails with 0 and logs the full path followed by ": ".
TEST_F(Modem, MissingFileAndObsoleteName) {
  LogCapture log(0);
  EXPECT_EQ(getmodem("none"), 0);
  EXPECT_TRUE(log.has("getmodem: Unable to locate configuration for none\n"));
  EXPECT_TRUE(log.has(dir.path() + "/none.MDM: "));
}

// EXPECT_EXIT runs the block in a child process, so the log stream is pointed at stderr there for
// the death test to match the message; the program exits with code 69.
TEST_F(Modem, ObsoleteNameEndsTheProgram) {
  EXPECT_EXIT(
      {
        logstate.stream = stderr;
        getmodem("COM1");
      },
      ::testing::ExitedWithCode(69),
      "Modem type \"COM1\" is invalid; Mossby suspects your systems file is obsolete\\.");
}

// Which keywords a file needs follows from its device: only a modem line
// is dialed, only a serial line (modem or direct) is rung.
TEST_F(Modem, KeywordsNeededFollowTheDevice) {
  // Each case gives a file body, the expected getmodem result, the line kind it yields and whether
  // that line dials and rings.
  const struct {
    const char *file;
    int loaded;
    ModemLine line;
    bool dials, rings;
  } cases[] = {
      {"device=tcp:kestrel.example:540\n", 1, ModemLine::Tcp, false, false},
      {"device=tcp-listen:540\n", 1, ModemLine::Listen, false, false},
      {"device=tcp-listen:127.0.0.1:540\n", 1, ModemLine::Listen, false, false},
      {"device=stdio\n", 1, ModemLine::Stdio, false, false},
      {"device=/dev/ttyS1\noptions=direct\n", 1, ModemLine::Direct, false, true},
      {"device=/dev/ttyS1\noptions=direct nodirect\n", 0, ModemLine::Modem, true, true},
      {"device=/dev/ttyS1\n", 0, ModemLine::Modem, true, true},
      {"device=COM2\n", 0, ModemLine::Modem, true, true},
      {"device=/dev/ttyS1\ndialprefix=ATDT\n", 1, ModemLine::Modem, true, true},
      {"device=tcp:h:1\ndialprefix=\\c\n", 1, ModemLine::Tcp, false, false},
      {"device=exec:/usr/bin/ssh -T uucp@%s\n", 1, ModemLine::Exec, false, false},
  };
  int n = 0;
  for (const auto &c : cases) {
    std::string name = "m" + std::to_string(n++);
    dir.write(name + ".MDM", c.file);
    LogCapture log(0);
    // The line kind and the dial and ring answers are checked even when the load fails, so an
    // unloadable file without "direct" still reports a modem line.
    EXPECT_EQ(getmodem(name.c_str()), c.loaded) << c.file;
    EXPECT_EQ(modemline(), c.line) << c.file;
    EXPECT_EQ(modemdials(), c.dials) << c.file;
    EXPECT_EQ(modemrings(), c.rings) << c.file;
    // The dialprefix complaint appears exactly for the failed loads, so in this table a missing
    // dialprefix on a dialing line is the only reason a file fails; a later "nodirect" cancels
    // "direct" and brings that requirement back.
    bool asked = log.has("getmodem: configuration parameter \"dialprefix\" must be set.\n");
    EXPECT_EQ(asked, c.loaded == 0) << c.file;
  }
}

// An exec: device is the whole value, words and all; other devices are
// their first word.
TEST_F(Modem, ExecDeviceKeepsItsWords) {
  // The exec value loses its outer blanks but keeps inner words and quotes; the port value keeps
  // only its first word, so the trailing "# the cable" is dropped.
  dir.write("ssh.MDM", "device=  exec:/usr/bin/ssh -T -o \"A=b c\" uucp@%s  \n");
  dir.write("port.MDM", "device=  /dev/ttyS1 # the cable\noptions=direct\n");
  LogCapture log(0);
  ASSERT_EQ(getmodem("ssh"), 1);
  EXPECT_EQ(modemdevice(), "exec:/usr/bin/ssh -T -o \"A=b c\" uucp@%s");
  ASSERT_EQ(getmodem("port"), 1);
  EXPECT_EQ(modemdevice(), "/dev/ttyS1");
}

// exec: lines are reliable unless "noreliable" says otherwise; the address
// of dial() is what the command gets for %s.
TEST_F(Modem, ExecLinesAreReliableUnlessMarkedNot) {
  const struct {
    const char *options;
    bool reliable;
  } cases[] = {
      {"", true},
      {"options=noreliable\n", false},
      {"options=reliable noreliable\n", false},
      {"options=noreliable\noptions=fixedspeed\n", false},
  };
  int n = 0;
  for (const auto &c : cases) {
    std::string name = "x" + std::to_string(n++);
    // sh -c sets $0 to the first argument after the script, so the echoed text is whatever dial()
    // put in place of %s.
    dir.write(name + ".MDM", std::string("device=exec:sh -c 'echo \"$0\"' %s\n") + c.options);
    LogCapture log(0);
    ASSERT_EQ(getmodem(name.c_str()), 1) << c.options;
    // The second argument to openmodemline is the address that replaces %s in the exec command.
    ASSERT_TRUE(openmodemline(9600, "beta.example")) << c.options;
    EXPECT_EQ(linereliable(), c.reliable) << c.options;
    char buf[13] = {};
    // Twelve bytes is the length of "beta.example", so the read must return the whole address the
    // command echoed.
    EXPECT_GE(sread(buf, 12, 20), 12);
    EXPECT_EQ(std::string(buf, 12), "beta.example");
    closeline();
  }
}

// "reliable" marks the opened line for the t and e protocols; without it a
// device path is not reliable, and every open starts unmarked.
TEST_F(Modem, ReliableOptionMarksTheOpenedLine) {
  // The pseudo-terminal gives a real device path, so openmodemline can open the line without
  // hardware.
  PtyPair pty;
  ASSERT_GE(pty.master, 0);
  const struct {
    const char *options;
    bool reliable;
  } cases[] = {
      {"options=direct reliable\n", true},
      {"options=direct\n", false},
      {"options=reliable direct noreliable\n", false},
      {"options=reliable\noptions=direct\n", true},
  };
  int n = 0;
  for (const auto &c : cases) {
    std::string name = "r" + std::to_string(n++);  // a modem loaded last time is not read again
    // The options lines accumulate: in the last case "reliable" and "direct" come from separate
    // lines and both hold, while in the third a later "noreliable" cancels the earlier "reliable".
    dir.write(name + ".MDM", "device=" + pty.slavepath + "\ndialprefix=\\c\n" + c.options);
    LogCapture log(0);
    ASSERT_EQ(getmodem(name.c_str()), 1) << c.options;
    openmodemline(9600);
    EXPECT_EQ(linereliable(), c.reliable) << c.options;
    closeline();
  }
}

// An empty or blank value for a list keyword clears the list, even one set by an earlier line such
// as connect=CONNECT, and logs nothing.
TEST_F(Modem, EmptyListKeywordsMeanNoListWithoutAWarning) {
  dir.write("tcp.MDM",
            "device=tcp:kestrel.example:540\n"
            "connect=CONNECT\n"
            "connect=\n"
            "initialize=\n"
            "hangup=   \n"
            "ring=\n"
            "answer=\n");
  LogCapture log(0);
  ASSERT_EQ(getmodem("tcp"), 1);
  EXPECT_EQ(log.text(), "");
  for (const ConfigList *l : {&modemconfig.connect, &modemconfig.initialize, &modemconfig.hangup,
                              &modemconfig.ring, &modemconfig.answer})
    EXPECT_FALSE(l->has_value());
  // The keyword still counts as seen even though its list ended up empty.
  EXPECT_TRUE(modemkeywords.found("connect"));
  // A list of one empty text stays a list: an expect that matches at once.
  dir.write("quoted.MDM", "device=stdio\nring=\"\"\n");
  ASSERT_EQ(getmodem("quoted"), 1);
  EXPECT_EQ(*modemconfig.ring, std::vector<std::string>{""});
  // Text keywords still say when their value is missing.
  dir.write("suffix.MDM", "device=stdio\ndialsuffix=\n");
  ASSERT_EQ(getmodem("suffix"), 1);
  EXPECT_TRUE(log.has("No parameter given for keyword \"dialsuffix\", ignored.\n"));
}

// A positive gwindowsize caps the requested window (3 with 7 gives 3), while 0 or a negative value
// leaves the request unchanged (0 with 7 gives 7, -1 with 5 gives 5).
TEST(ModemWindow, BoundedByGwindowsize) {
  resetmodem();
  const struct {
    int16_t bound;
    uint16_t request, result;
  } cases[] = {{3, 7, 3}, {0, 7, 7}, {7, 3, 3}, {7, 7, 7}, {-1, 5, 5}};
  for (auto &c : cases) {
    modemconfig.gwindowsize = c.bound;
    EXPECT_EQ(modemwindow(c.request), c.result) << c.bound << " " << c.request;
  }
  // This test has no fixture, so it resets the modem itself before and after.
  resetmodem();
}

// Installed through setclock as connectclock.now, this gives the code a clock frozen at fixednow.
time_t fixednow;
time_t fixedclock() { return fixednow; }

// With TZ set to UTC, the time built by timegm and any local-time reading of it agree on the same
// hour.
void setclock(int mday, int hour, int minute, int second) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct tm t = {};
  t.tm_year = 124;  // January 2024: the 8th is a Monday
  t.tm_mon = 0;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  fixednow = timegm(&t);
  connectclock.now = fixedclock;
}

// Taking the 16:00:00 case: 17:00 counts as a whole minute, so the window closes at 17:01:00, 3660
// seconds away, and one less gives 3659; "Mo" at 23:00 on Monday gives 3600 - 1 = 3599 until
// midnight.
TEST(RingWait, SecondsLeftInTheWindow) {
  LogCapture log(1);
  const struct {
    const char *window;
    int hour, minute, second;
    int32_t wait;
  } cases[] = {
      {"Any0800-1700", 16, 0, 0, 3659},  // the whole minute 17:00 is inside
      {"Any0800-1700", 17, 0, 59, 0},
      {"Any0800-1700", 16, 59, 0, 119},
      // Open beyond the longest wait: the steps of 4096 stop at 7 * 4096.
      {"Any", 12, 0, 0, 28672},
      {"Wk", 23, 0, 0, 28672},
      {"Mo", 23, 0, 0, 3599},
  };
  for (auto &c : cases) {
    setclock(8, c.hour, c.minute, c.second);
    EXPECT_EQ(ringwait(c.window), c.wait) << c.window << " " << c.hour << ":" << c.minute;
  }
  // Being a plain TEST, it restores the real clock itself.
  resetconnectclock();
}

// The systems-file line of the current call.
void setline(const char *line) {
  // Clearing the current call first keeps fields from an earlier line from surviving.
  resetcurrentcall();
  std::strcpy(currentcall.sysline, line);
  currentcall.kflds = splitfields(currentcall.sysline, currentcall.flds, MAXFIELDS);
}

// The fixture's host "alpha" starts KNOWN with fresh stats and the clock fixed at Monday noon;
// callwith installs a systems line, points the current call at that host and returns the state
// letter callup chooses.
class CallupRules : public Modem {
 protected:
  void SetUp() override {
    Modem::SetUp();
    host.name = "alpha";
    host.stats = std::make_unique<CallStats>();
    host.status = HOST_KNOWN;
    setclock(8, 12, 0, 0);  // Monday noon
  }
  char callwith(const char *line) {
    setline(line);
    currentcall.hostp = &host;
    return callup();
  }
  HostEntry host;
};

// Every case here returns 'A', so only the host status and the log tell the outcomes apart:
// "Never" leaves the status alone, a closed window sets WRONGTIME before any "calling" line, and
// an open one sets DIALING and then fails on the speed or the modem.
TEST_F(CallupRules, ScheduleWindowSpeedAndModem) {
  LogCapture log(1);
  EXPECT_EQ(callwith("alpha Never hayes 2400 111 g"), 'A');
  EXPECT_EQ(host.status, HOST_KNOWN);  // "Never" changes nothing
  EXPECT_EQ(callwith("alpha Wk0000-1100 hayes 2400 111 g"), 'A');
  EXPECT_EQ(host.status, HOST_WRONGTIME);
  EXPECT_FALSE(log.has("callup: calling"));
  EXPECT_EQ(callwith("alpha Any hayes 110 111 g"), 'A');
  EXPECT_EQ(host.status, HOST_DIALING);
  EXPECT_TRUE(log.has("callup: calling \"alpha\" via hayes at 110 on "));
  EXPECT_TRUE(log.has("callup: Modem speed \"110\" is invalid.\n"));
  EXPECT_EQ(callwith("alpha Any hayes 70000 111 g"), 'A');
  EXPECT_TRUE(log.has("callup: Modem speed \"70000\" is invalid.\n"));
  // 300 is a speed; the modem file is missing.
  EXPECT_EQ(callwith("alpha Any nomodem 300 111 g"), 'A');
  EXPECT_TRUE(log.has("getmodem: Unable to locate configuration for nomodem\n"));
}

// With forcecall set, neither "Never" nor a closed window stops the call, which reaches the speed
// check and sets DIALING.
TEST_F(CallupRules, ForcedCallIgnoresScheduleAndWindow) {
  LogCapture log(1);
  runstate.forcecall = true;
  EXPECT_EQ(callwith("alpha Never hayes 110 111 g"), 'A');
  EXPECT_TRUE(log.has("callup: Modem speed \"110\" is invalid.\n"));
  EXPECT_EQ(callwith("alpha Wk0000-1100 hayes 110 111 g"), 'A');
  EXPECT_EQ(host.status, HOST_DIALING);
}

// The last field "*" makes the window wait on whether the clock can be believed: a clock that
// looks wrong lets the entry be called anyway, but "Never" still holds.
TEST_F(CallupRules, ClockEntryCalledOutsideItsWindowWhenTheClockLooksWrong) {
  LogCapture log(1);
  // A clock reading before 27 December 1989.
  fixednow = 600000000;
  EXPECT_EQ(callwith("alpha Never hayes 2400 111 *"), 'A');  // "Never" still holds
  EXPECT_EQ(callwith("alpha Wk0000-0000 hayes 110 111 *"), 'A');
  EXPECT_EQ(host.status, HOST_DIALING);
  // A believable clock, but not later than the last connection.
  setclock(8, 12, 0, 0);
  // A last connection ten seconds in the future also marks the clock as wrong, so the closed
  // window is ignored.
  host.stats->connected = static_cast<int32_t>(fixednow + 10);
  EXPECT_EQ(callwith("alpha Wk0000-0000 hayes 110 111 *"), 'A');
  EXPECT_EQ(host.status, HOST_DIALING);
  // The clock looks right: the window decides.
  host.stats->connected = static_cast<int32_t>(fixednow - 10);
  EXPECT_EQ(callwith("alpha Wk0000-0000 hayes 110 111 *"), 'A');
  EXPECT_EQ(host.status, HOST_WRONGTIME);
  // A clock entry inside its window is simply called.
  EXPECT_EQ(callwith("alpha Any hayes 110 111 *"), 'A');
  EXPECT_EQ(host.status, HOST_DIALING);
}

}  // namespace
