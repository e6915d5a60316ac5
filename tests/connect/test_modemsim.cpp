// The modem emulator, driven through its pseudo-terminals as a program
// would drive a real modem.
#include <gtest/gtest.h>

#include <string>

#include "modemsimproc.h"
#include "tempdir.h"

namespace {

const std::vector<std::string> fastring = {"--ring-interval", "100", "--rings", "5"};

TEST(ModemSim, CommandResults) {
  TempDir dir;
  // The modem's own number is "100", so dialling 100 further down reaches itself and gets BUSY.
  ModemSim m(dir.path(), "100", 2400);
  ASSERT_FALSE(m.path().empty());
  const struct {
    const char *command;
    const char *reply;
  } cases[] = {
      {"AT\r", "AT\r\r\nOK\r\n"},
      {"ATE0\r", "ATE0\r\r\nOK\r\n"},
      {"ATZ\r", "\r\nOK\r\n"},          // ATZ: echo was off while it was typed
      {"at&f\r", "at&f\r\r\nOK\r\n"},  // back to echo on
      {"ATS0=2S0?\r", "ATS0=2S0?\r\r\n002\r\n\r\nOK\r\n"},
      {"ATQ1\r", "ATQ1\r"},
      {"ATQ0V0\r", "ATQ0V0\r0\r"},
      {"ATV1%\r", "ATV1%\r\r\nERROR\r\n"},
      {"ATA\r", "ATA\r\r\nNO CARRIER\r\n"},
      {"ATO\r", "ATO\r\r\nNO CARRIER\r\n"},
      {"ATDT100\r", "ATDT100\r\r\nBUSY\r\n"},  // its own number
      {"ATDT999\r", "ATDT999\r\r\nNO CARRIER\r\n"},
  };
  // The cases run in order on one modem, so each relies on state the earlier ones left: ATE0 turns
  // echo off, so the ATZ line comes back without its echo; ATQ1 silences the result; ATQ0V0 gives
  // the digit form "0". The text received is compared whole, so stray bytes also fail the case.
  for (auto &c : cases) {
    m.send(c.command);
    std::string got;
    m.expect(c.reply, 500, &got);
    EXPECT_EQ(got, c.reply) << c.command;
  }
}

TEST(ModemSim, FixedResultsFromTheDirectory) {
  TempDir dir;
  // A file named after a dialled number holds a fixed result for it. "ATDT 2-00" reaches the file
  // "200", so the blank and the dash in the number are passed over.
  dir.write("200", "BUSY\n");
  dir.write("300", "NO ANSWER\n");
  ModemSim m(dir.path(), "100", 2400);
  m.send("ATE0\r");
  ASSERT_TRUE(m.expect("OK\r\n", 500));
  m.send("ATDT 2-00\r");
  EXPECT_TRUE(m.expect("\r\nBUSY\r\n", 500));
  m.send("ATDP300\r");
  EXPECT_TRUE(m.expect("\r\nNO ANSWER\r\n", 500));
}

TEST(ModemSim, CallRingAnswerRelayAndEscape) {
  TempDir dir;
  ModemSim caller(dir.path(), "111", 9600);
  ModemSim callee(dir.path(), "222", 2400, fastring);
  caller.send("ATE0\r");
  callee.send("ATE0\r");
  ASSERT_TRUE(caller.expect("OK\r\n", 500));
  ASSERT_TRUE(callee.expect("OK\r\n", 500));
  caller.send("ATDT222\r");
  // The callee must hear two rings before it answers by hand.
  ASSERT_TRUE(callee.expect("\r\nRING\r\n\r\nRING\r\n", 1000));
  callee.send("ATA\r");
  EXPECT_TRUE(callee.expect("\r\nCONNECT 2400\r\n", 1000));
  EXPECT_TRUE(caller.expect("\r\nCONNECT 2400\r\n", 1000));
  caller.send("hello");
  EXPECT_TRUE(callee.expect("hello", 1000));
  // In data mode "AT\r" and "+" are passed through to the far side as data, not taken as commands.
  callee.send("AT\rworld+");
  EXPECT_TRUE(caller.expect("AT\rworld+", 1000));
  // "+++" framed by a second of silence: command mode, the call stays.
  usleep(1100000);
  caller.send("+++");
  EXPECT_TRUE(caller.expect("\r\nOK\r\n", 2000));
  callee.send("x");
  caller.send("ATO\r");
  EXPECT_TRUE(caller.expect("\r\nCONNECT 2400\r\n", 1000));
  caller.send("more");
  std::string got;
  callee.expect("more", 1000, &got);
  EXPECT_EQ(got, "more");  // the escape itself never reached the far side
  usleep(1100000);
  caller.send("+++");
  ASSERT_TRUE(caller.expect("\r\nOK\r\n", 2000));
  caller.send("ATH\r");
  EXPECT_TRUE(caller.expect("\r\nOK\r\n", 1000));
  EXPECT_TRUE(callee.expect("\r\nNO CARRIER\r\n", 1000));
}

TEST(ModemSim, AutoAnswerBusyAndNoAnswer) {
  TempDir dir;
  ModemSim a(dir.path(), "111", 2400);
  ModemSim b(dir.path(), "222", 1200, fastring);
  ModemSim c(dir.path(), "333", 2400);
  // With S0=2 the modem answers by itself after the second ring, as the expected text below shows.
  b.send("ATS0=2\r");
  ASSERT_TRUE(b.expect("OK\r\n", 500));
  a.send("ATD222\r");
  EXPECT_TRUE(b.expect("RING\r\n\r\nRING\r\n\r\nCONNECT 1200\r\n", 1000));
  EXPECT_TRUE(a.expect("\r\nCONNECT 1200\r\n", 1000));
  // b is already in a call, so a third caller hears BUSY.
  c.send("ATD222\r");
  EXPECT_TRUE(c.expect("\r\nBUSY\r\n", 1000));
  // Closing the line hangs up: the far side hears NO CARRIER.
  b.closeterminal();
  EXPECT_TRUE(a.expect("\r\nNO CARRIER\r\n", 1000));
  // Five rings without an answer.
  ModemSim d(dir.path(), "444", 2400, fastring);
  c.send("ATD444\r");
  EXPECT_TRUE(c.expect("\r\nNO ANSWER\r\n", 2000));
}

TEST(ModemSim, DtrDropHangsUp) {
  TempDir dir;
  ModemSim a(dir.path(), "111", 2400);
  ModemSim b(dir.path(), "222", 2400, fastring);
  b.send("ATS0=1\r");
  ASSERT_TRUE(b.expect("OK\r\n", 500));
  a.send("ATD222\r");
  ASSERT_TRUE(a.expect("CONNECT 2400\r\n", 1000));
  struct termios t, off;
  ASSERT_EQ(tcgetattr(a.terminal(), &t), 0);
  off = t;
  // Setting the speed to B0 drops DTR. The modem takes this as a hang-up, and the far side hears
  // NO CARRIER. Restoring the saved settings raises DTR again.
  cfsetspeed(&off, B0);
  tcsetattr(a.terminal(), TCSANOW, &off);
  EXPECT_TRUE(b.expect("\r\nNO CARRIER\r\n", 1000));
  tcsetattr(a.terminal(), TCSANOW, &t);
  a.send("AT\r");
  EXPECT_TRUE(a.expect("OK\r\n", 500));  // back in command mode
}

}  // namespace
