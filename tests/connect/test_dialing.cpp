// Dialing, logging in, answering and hanging up through two modem
// emulators, as with real modems on a telephone line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <thread>

#include "call/dcp.h"
#include "connect/connectclock.h"
#include "connect/currentcall.h"
#include "connect/modem.h"
#include "connect/modemconfig.h"
#include "line/serial.h"
#include "support/config.h"
#include "support/hostable.h"
#include "support/settings.h"
#include "fixtures/ptypair.h"
#include "logcapture.h"
#include "modemsimproc.h"
#include "tempdir.h"

namespace {


// A TCP listener or caller on the loopback for the lines that need no modem.
int tcpsocket(int port, bool listening) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const sockaddr *sa = reinterpret_cast<const sockaddr *>(&a);
  bool ok = listening ? bind(s, sa, sizeof a) == 0 && listen(s, 1) == 0
                      : connect(s, sa, sizeof a) == 0;
  if (!ok) {
    close(s);
    return -1;
  }
  return s;
}

const std::vector<std::string> fastring = {"--ring-interval", "100", "--rings", "20"};

class Dialing : public ::testing::Test {
 protected:
  void SetUp() override {
    resetsettings();
    resetmodem();
    resetcurrentcall();
    resetrunstate();
    settings.confdir = dir.path();
    host.name = "beta";
    host.stats = std::make_unique<CallStats>();
    host.status = HOST_KNOWN;
  }
  void TearDown() override {
    if (lineopen()) closeline();
    resetmodem();
    resetconnectclock();
  }
  // The caller's modem file for the emulator at `device`.
  void hayes(const std::string &device, const std::string &extra = "") {
    dir.write("hayes.MDM", "device=" + device +
                               "\ndialprefix=ATDT\n"
                               "initialize=\"\" ATZ OK ATE0 OK\n"
                               "connect=CONNECT\n"
                               "modemtimeout=2\ndialtimeout=3\nscripttimeout=2\n" +
                               extra);
  }
  char callwith(const char *line) {
    std::strcpy(currentcall.sysline, line);
    currentcall.kflds = splitfields(currentcall.sysline, currentcall.flds, MAXFIELDS);
    currentcall.hostp = &host;
    return callup();
  }
  TempDir dir;
  HostEntry host;
};

const char *const betaline =
    "beta Any hayes 9600 222 g \"\" HELLO ogin:-BREAK-ogin: uucp word: secret";

TEST_F(Dialing, MasterDialsAutobaudsAndLogsIn) {
  ModemSim mine(dir.path(), "111", 9600);
  ModemSim far(dir.path(), "222", 2400, fastring);
  far.send("ATE0S0=1\r");
  ASSERT_TRUE(far.expect("OK\r\n", 1000));
  far.respond({{"HELLO\r", "\r\nlogin: "}, {"uucp\r", "\r\nPassword:"}, {"secret\r", "\r\n"}});
  hayes(mine.path());
  LogCapture log(3);
  EXPECT_EQ(callwith(betaline), 'G');
  EXPECT_EQ(getspeed(), 2400);
  EXPECT_TRUE(log.has("autobaud: speed select 2400\n"));
  EXPECT_TRUE(log.has("dial: Modem reports connected\n"));
  // Our own password is sent but never logged.
  EXPECT_TRUE(log.has("(2) callup: sending 11 of 12 \"********\"\n(2) sending \"********\"\n")) << log.text();
  EXPECT_TRUE(log.has("(2) callup: sending 9 of 12 \"uucp\"\n"));
  EXPECT_EQ(log.text().find("secret"), std::string::npos) << log.text();
  EXPECT_EQ(host.status, HOST_SCRIPT);
  EXPECT_EQ(currentcall.callstats.calls, 1);
  EXPECT_GT(currentcall.callstats.connected, 0);
  shutmodem();
  EXPECT_FALSE(lineopen());
  usleep(300000);
  far.stop();
  EXPECT_NE(far.seen().find("HELLO\ruucp\rsecret\r"), std::string::npos) << far.seen();
  EXPECT_NE(far.seen().find("NO CARRIER"), std::string::npos);
}

TEST_F(Dialing, FixedSpeedKeepsTheLineSpeed) {
  ModemSim mine(dir.path(), "111", 9600);
  ModemSim far(dir.path(), "222", 2400, fastring);
  far.send("ATE0S0=1\r");
  ASSERT_TRUE(far.expect("OK\r\n", 1000));
  hayes(mine.path(), "options=fixedspeed\n");
  EXPECT_EQ(callwith("beta Any hayes 9600 222 g"), 'G');
  EXPECT_EQ(getspeed(), 9600);
  shutmodem();
}

TEST_F(Dialing, NoCarrierFailsTheCall) {
  ModemSim mine(dir.path(), "111", 9600);
  dir.write("333", "NO CARRIER\n");
  hayes(mine.path());
  LogCapture log(1);
  EXPECT_EQ(callwith("beta Any hayes 9600 333 g"), 'K');
  EXPECT_TRUE(log.has("got ??? \"NO CARRIER\"\n"));
  EXPECT_EQ(host.status, HOST_DIALING);
  EXPECT_EQ(currentcall.callstats.calls, 0);
  ASSERT_TRUE(lineopen());
  shutmodem();
  EXPECT_FALSE(lineopen());
}

TEST_F(Dialing, SilentRemoteFailsTheScript) {
  ModemSim mine(dir.path(), "111", 9600);
  ModemSim far(dir.path(), "222", 2400, fastring);
  far.send("ATE0S0=1\r");
  ASSERT_TRUE(far.expect("OK\r\n", 1000));
  hayes(mine.path());
  LogCapture log(2);
  EXPECT_EQ(callwith("beta Any hayes 9600 222 g ogin: uucp"), 'K');
  EXPECT_TRUE(log.has("expecting 6 of 8 \"ogin:\"\n"));
  EXPECT_TRUE(log.has("SCRIPT FAILED\n"));
  EXPECT_EQ(host.status, HOST_SCRIPT);
  shutmodem();
}

TEST_F(Dialing, OverlongDialTextIsNotDialed) {
  ModemSim mine(dir.path(), "111", 9600);
  hayes(mine.path());
  LogCapture log(0);
  std::string line = "beta Any hayes 9600 " + std::string(78, '5') + " g";
  EXPECT_EQ(callwith(line.c_str()), 'K');
  EXPECT_TRUE(log.has("is longer than 81 characters, not dialed"));
  shutmodem();
}


// A TCP caller's file names only its device: nothing is dialed, and the
// prompt that the far end sends at once is left for the login script
// (there is no modem report to take the speed from).
TEST_F(Dialing, TcpLineSendsNoDialTextAndKeepsTheFirstPrompt) {
  int port = freetcpport();
  int ls = tcpsocket(port, true);
  ASSERT_GE(ls, 0);
  dir.write("net.MDM", "device=tcp:127.0.0.1:" + std::to_string(port) + "\nscripttimeout=3\n");
  std::string got;
  std::thread far([&] {
    int fd = accept(ls, nullptr, nullptr);
    writeall(fd, "\r\nlogin: ");
    got = readfor(fd, 6, 3000);
    close(fd);
  });
  LogCapture log(3);
  EXPECT_EQ(callwith("beta Any net 9600 5551234 g ogin: Ubeta"), 'G');
  far.join();
  close(ls);
  EXPECT_EQ(got, "Ubeta\r");
  EXPECT_EQ(log.text().find("autobaud"), std::string::npos) << log.text();
  EXPECT_EQ(currentcall.callstats.calls, 1);
  shutmodem();
}

// A line that cannot be had ends the call at once: one level-0 line with
// the device and the system's error, no modem or login dialogue, the line
// closed, and the host's status "dialing" (the failure the status file
// keeps).
TEST_F(Dialing, LineThatCannotBeHadStopsAtOnce) {
  PtyPair busy;
  ASSERT_GE(busy.slave, 0);
  ASSERT_EQ(flock(busy.slave, LOCK_EX | LOCK_NB), 0);  // another program has the port
  int port = freetcpport();
  std::string tcp = "tcp:127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string device, line;
  } cases[] = {
      {tcp, "(0) openline: cannot connect to " + tcp + ": Connection refused\n"},
      {"/nonexistent/ttyQ9", "(0) openline: cannot open /nonexistent/ttyQ9: No such file or directory\n"},
      {busy.slavepath,
       "(0) openline: " + busy.slavepath + " is in use by another program: Device or resource busy\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.device);
    resetmodem();
    host.status = HOST_KNOWN;
    dir.write("net.MDM", "device=" + c.device + "\ndialprefix=\\c\nscripttimeout=30\nmodemtimeout=30\n"
                         "initialize=\"\" AT OK\nconnect=CONNECT\n");
    LogCapture log(3);
    EXPECT_EQ(callwith("beta Any net 9600 \"\" g ogin: Ubeta"), 'A');
    std::string text = log.text();
    size_t at = text.find(c.line);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("(0)", text.find("(0)") + 1), std::string::npos) << "one level-0 line:\n" << text;
    EXPECT_EQ(text.find("expect"), std::string::npos) << text;  // no chat of any kind
    EXPECT_FALSE(lineopen());
    EXPECT_EQ(host.status, HOST_DIALING);
    EXPECT_EQ(currentcall.callstats.calls, 0);
  }
}

class Answering : public Dialing {
 protected:
  void answermodem(const std::string &device) {
    settings.inmodem = "answer";
    dir.write("answer.MDM", "device=" + device +
                                "\ndialprefix=ATDT\n"
                                "initialize=\"\" ATZ OK\n"
                                "ring=RING\nanswer=\"\" ATA CONNECT\n"
                                "answertimeout=5\nmodemtimeout=2\ninspeed=2400\n");
  }
};

TEST_F(Answering, SlaveWaitsForARingAndAnswers) {
  ModemSim mine(dir.path(), "222", 2400, fastring);
  ModemSim caller(dir.path(), "111", 9600);
  answermodem(mine.path());
  caller.send("ATE0\r");
  ASSERT_TRUE(caller.expect("OK\r\n", 1000));
  std::thread dialer([&] {
    usleep(300000);
    caller.send("ATDT222\r");
  });
  LogCapture log(14);
  EXPECT_EQ(callin("Any"), 'E');
  dialer.join();
  EXPECT_TRUE(log.has("callin: got CONNECT\n"));
  EXPECT_EQ(currentcall.callstats.calls, 1);
  EXPECT_GT(currentcall.callstats.answered, 0);
  EXPECT_TRUE(caller.expect("CONNECT 2400\r\n", 1000));
  EXPECT_EQ(getspeed(), 2400);
  shutmodem();
  EXPECT_TRUE(caller.expect("NO CARRIER\r\n", 1000));
}

time_t fixednow;
time_t fixedclock() { return fixednow; }

TEST_F(Answering, NoRingBeforeTheWindowClosesThenClosed) {
  ModemSim mine(dir.path(), "222", 2400, fastring);
  answermodem(mine.path());
  setenv("TZ", "UTC", 1);
  tzset();
  struct tm t = {};
  t.tm_year = 124;
  t.tm_mday = 8;  // Monday 8 January 2024, 23:59:58
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  fixednow = timegm(&t);
  connectclock.now = fixedclock;
  EXPECT_EQ(ringwait("Mo"), 1);
  EXPECT_EQ(callin("Mo"), 'A');
  EXPECT_FALSE(lineopen());
  fixednow += 32;  // Tuesday
  EXPECT_EQ(callin("Mo"), 'L');
  EXPECT_FALSE(lineopen());
}

TEST_F(Answering, PassiveLineTakesTheModemSpeed) {
  ModemSim mine(dir.path(), "222", 2400);
  settings.inmodem = "cable";
  dir.write("cable.MDM", "device=" + mine.path() + "\noptions=direct\ninspeed=2400\n");
  EXPECT_EQ(callpassive(0), 'F');
  EXPECT_TRUE(lineopen());
  EXPECT_EQ(getspeed(), 2400);
  EXPECT_EQ(currentcall.callstats.calls, 1);
  shutmodem();
  EXPECT_EQ(callpassive(4800), 'F');
  EXPECT_EQ(getspeed(), 4800);
  shutmodem();
}


// -w is only for a line the caller is already connected on: a port that is
// listened on, an address that is called or a modem that dials or is rung
// brings callers nobody has checked.  Such a line is refused before it is
// opened (the port stays free, the device untouched) and the run's exit
// status says so.
TEST_F(Answering, PassiveUserRefusedOnLinesThatAreNotHandedOver) {
  int port = freetcpport();
  ModemSim modem(dir.path(), "222", 2400);
  std::string listen = "tcp-listen:127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string device, more;
  } cases[] = {
      {listen, ""},
      {"tcp:127.0.0.1:" + std::to_string(port), ""},
      {modem.path(), "dialprefix=ATDT\nring=RING\ninspeed=2400\n"},
      {"exec:/bin/cat", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.device);
    resetmodem();
    resetrunstate();
    runstate.passiveuser = std::string("Ualpha");
    settings.inmodem = "in";
    dir.write("in.MDM", "device=" + c.device + "\n" + c.more);
    LogCapture log(3);
    EXPECT_EQ(callpassive(0), 'L');
    EXPECT_TRUE(runstate.passiverefused);
    EXPECT_FALSE(lineopen());
    EXPECT_TRUE(log.has("(0) callpassive: -w Ualpha refused: the modem file " + dir.path() +
                        "/in.MDM names device=" + c.device +
                        ", a line on which nobody has checked the caller; -w takes only "
                        "device=stdio or a direct line (options=direct)\n"))
        << log.text();
    EXPECT_EQ(log.text().find("openline"), std::string::npos) << log.text();
    EXPECT_EQ(runstate.failure, "-w may not be used on the line " + c.device);
    EXPECT_EQ(currentcall.callstats.calls, 0);
  }
  // Nothing listened on the port.
  int taken = tcpsocket(port, true);
  EXPECT_GE(taken, 0);
  if (taken >= 0) close(taken);
}

// A listening TCP line needs neither ring nor inspeed: the caller is there
// once the line is open, what it sent first is kept for the login, and the
// line reports the nominal speed.
TEST_F(Answering, ListeningLineNeedsNoRingAndKeepsWhatTheCallerSent) {
  int port = freetcpport();
  settings.inmodem = "net";
  dir.write("net.MDM", "device=tcp-listen:127.0.0.1:" + std::to_string(port) + "\n");
  int caller = -1;
  std::thread dialer([&] {
    for (int i = 0; i < 100 && caller < 0; i++) {
      caller = tcpsocket(port, false);
      if (caller < 0) poll(nullptr, 0, 20);
    }
    if (caller >= 0) writeall(caller, "\r");
  });
  LogCapture log(14);
  EXPECT_EQ(callin(nullptr), 'E');
  dialer.join();
  ASSERT_GE(caller, 0);
  char c = 0;
  EXPECT_EQ(sread(&c, 1, 3), 1);
  EXPECT_EQ(c, '\r');
  EXPECT_EQ(getspeed(), NOMINAL_SPEED);
  EXPECT_EQ(currentcall.callstats.calls, 1);
  EXPECT_EQ(log.text().find("autobaud"), std::string::npos) << log.text();
  shutmodem();
  close(caller);
}

// The answering side without its line (the listening address is taken, the
// device is missing) ends the run at once, saying why.
TEST_F(Answering, LineThatCannotBeHadEndsTheRun) {
  int port = freetcpport();
  int taken = tcpsocket(port, true);
  ASSERT_GE(taken, 0);
  std::string device = "tcp-listen:127.0.0.1:" + std::to_string(port);
  settings.inmodem = "net";
  dir.write("net.MDM", "device=" + device + "\n");
  {
    LogCapture log(3);
    EXPECT_EQ(callin(nullptr), 'L');
    EXPECT_TRUE(log.has("(0) openline: cannot listen on " + device + ": Address already in use\n"))
        << log.text();
    EXPECT_FALSE(lineopen());
    EXPECT_EQ(runstate.failure, "the line " + device + " could not be opened");
  }
  close(taken);
  resetrunstate();
  resetmodem();
  settings.inmodem = "gone";
  dir.write("gone.MDM", "device=/nonexistent/ttyQ9\noptions=direct\ninspeed=9600\n");
  LogCapture log(3);
  EXPECT_EQ(callpassive(0), 'K');  // no login on a line we do not have
  EXPECT_TRUE(log.has("(0) openline: cannot open /nonexistent/ttyQ9: No such file or directory\n"));
  EXPECT_EQ(runstate.failure, "the line /nonexistent/ttyQ9 could not be opened");
  shutmodem();  // state K: nothing to hang up, and no failure exit
  EXPECT_FALSE(lineopen());
}

TEST_F(Answering, ConfigurationErrorsEndTheProgram) {
  EXPECT_EXIT(
      {
        logstate.stream = stderr;
        callin(nullptr);
      },
      ::testing::ExitedWithCode(69), "callin: No modem name supplied for incoming calls!");
  settings.inmodem = "noring";
  dir.write("noring.MDM", "device=/dev/null\ndialprefix=ATDT\ninspeed=2400\n");
  EXPECT_EXIT(
      {
        logstate.stream = stderr;
        callin(nullptr);
      },
      ::testing::ExitedWithCode(69),
      "callin: Missing inspeed and/or ring values in modem configuration file\\.");
}

}  // namespace
