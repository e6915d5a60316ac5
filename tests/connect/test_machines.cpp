// The call driver's machines running the dialing and answering states
// through the modem emulator.
#include <gtest/gtest.h>

#include <string>

#include "call/dcp.h"
#include "call/states.h"
#include "connect/connectclock.h"
#include "connect/currentcall.h"
#include "connect/handshake.h"
#include "connect/modem.h"
#include "connect/systems.h"
#include "line/serial.h"
#include "security/security.h"
#include "support/hostable.h"
#include "support/settings.h"
#include "logcapture.h"
#include "modemsimproc.h"
#include "tempdir.h"

namespace {

// The states in the order the machine entered them, from "M state = X".
std::string states(const std::string &log, char machine) {
  std::string s, key = std::string(1, machine) + " state = ";
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
    s += log[at + key.size()];
  return s;
}

class Machines : public ::testing::Test {
 protected:
  void SetUp() override {
    resetsettings();
    resethosttable();
    resetsecurity();
    resetcurrentcall();
    resetrunstate();
    resetworkscan();
    resetmodem();
    resetcallstates();
    settings.confdir = dir.path();
    settings.spooldir = dir.file("spool");
    settings.nodename = "home";
    settings.domain = "home.UUCP";
    handshaketiming.msgtimeout = 1;
    handshaketiming.hanguptimeout = 1;
  }
  void TearDown() override {
    if (lineopen()) closeline();
    resethosttable();
    resetmodem();
    resetconnectclock();
    handshaketiming = HandshakeTiming();
  }
  TempDir dir;
  SecurityEntry entry;
};

TEST_F(Machines, MasterCallsEachLineAndGoesOn) {
  ModemSim mine(dir.path(), "111", 9600);
  ModemSim far(dir.path(), "222", 2400, {"--ring-interval", "100"});
  far.send("ATE0S0=1\r");
  ASSERT_TRUE(far.expect("OK\r\n", 1000));
  dir.write("444", "BUSY\n");
  dir.write("hayes.MDM", "device=" + mine.path() +
                             "\ndialprefix=ATDT\ninitialize=\"\" ATZ OK\nconnect=CONNECT\n"
                             "modemtimeout=2\ndialtimeout=2\n");
  dir.write("systems",
            "beta Any hayes 9600 222 g\n"
            "gamma Never hayes 9600 333 g\n"
            "delta Any hayes 9600 444 g\n");
  loadhost();
  for (const char *h : {"beta", "gamma", "delta"}) findhost(h)->security = &entry;
  runstate.sysselector = "all";
  LogCapture log(4);
  masterrun();
  // beta: answered, no handshake; gamma: never called; delta: busy; then
  // the end of the file (state L is not entered).
  EXPECT_EQ(states(log.text(), 'M'), "ABGJKABABKA");
  EXPECT_FALSE(lineopen());
  EXPECT_EQ(findhost("delta")->status, HOST_DIALING);
  EXPECT_EQ(findhost("gamma")->status, HOST_KNOWN);
}

time_t basetime, realstart;
time_t runningclock() { return basetime + (time(nullptr) - realstart); }

TEST_F(Machines, SlaveAnswersUntilItsWindowCloses) {
  ModemSim mine(dir.path(), "222", 2400);
  settings.inmodem = "answer";
  dir.write("answer.MDM", "device=" + mine.path() +
                              "\ndialprefix=ATDT\ninitialize=\"\" ATZ OK\nring=RING\n"
                              "answer=\"\" ATA CONNECT\nmodemtimeout=1\ninspeed=2400\n");
  setenv("TZ", "UTC", 1);
  tzset();
  struct tm t = {};
  t.tm_year = 124;
  t.tm_mday = 8;  // Monday 23:59:58, running on in real time
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  basetime = timegm(&t);
  realstart = time(nullptr);
  connectclock.now = runningclock;
  runstate.role = 0;
  runstate.loginwindow = "Mo";
  LogCapture log(4);
  slaverun();
  // No ring came: each answer gave up when the window closed, and went
  // back to A, until the window was found closed.
  std::string s = states(log.text(), 'S');
  ASSERT_GE(s.size(), 4u);
  std::string expected;
  while (expected.size() < s.size()) expected += "AD";
  EXPECT_EQ(s, expected);
  EXPECT_FALSE(lineopen());
}

}  // namespace
