// The line driver: XON/XOFF in both directions, bit 7, the rings and the
// priority byte, over a real pseudo-terminal.
#include <gtest/gtest.h>

#include <string>

#include "line/lineos.h"
#include "linetest.h"

namespace {
// Pump until the receive count has been steady for a little while.
uint16_t settle() {
  uint16_t last = 0xffff;
  for (;;) {
    uartidle(30);
    uint16_t n = uartrxcount();
    if (n == last) return n;
    last = n;
  }
}

std::string takeall() {
  uint16_t n = uartrxcount();
  std::string s(n, '\0');
  if (n) sread(&s[0], n, 0);
  return s;
}
}  // namespace

using FlowTest = LineTest;

TEST_F(FlowTest, XoffWhenThe513thByteWaitsXonBelow64) {
  openpty();
  setflow(true);
  ASSERT_TRUE(writeall(far(), std::string(512, 'a')));
  EXPECT_EQ(settle(), 512);
  EXPECT_EQ(readquiet(far(), 50), "");
  ASSERT_TRUE(writeall(far(), "b"));
  EXPECT_EQ(settle(), 513);
  EXPECT_EQ(readfor(far(), 1, 1000), "\x13");
  std::string buf(512, '\0');
  ASSERT_GE(sread(&buf[0], 449, 0), 449);  // 64 remain: no XON yet
  EXPECT_EQ(readquiet(far(), 50), "");
  ASSERT_GE(sread(&buf[0], 1, 0), 1);      // 63 remain
  EXPECT_EQ(readfor(far(), 1, 1000), "\x11");
  EXPECT_EQ(uartport().xoffsent, 0);
}

TEST_F(FlowTest, ReceivedFlowBytesConsumedAndBit7Cleared) {
  struct Case {
    std::string in;
    std::string stored;
    int stopped;
  };
  const Case cases[] = {
      {"a\x13", "a", 1},
      {"\x93" "b", "b", 1},       // XOFF with bit 7
      {"\x13\x11" "c", "c", 0},
      {"\x13\x91", "", 0},        // XON with bit 7
      {"\xc1\xff\x80", std::string("\x41\x7f\x00", 3), 0},
      {"\x11x\x13y\x91z", "xyz", 0},
  };
  openpty();
  for (const Case &c : cases) {
    setflow(true);  // empties the rings and clears the stopped state
    ASSERT_TRUE(writeall(far(), c.in));
    settle();
    EXPECT_EQ(takeall(), c.stored) << "input of " << c.in.size() << " bytes";
    EXPECT_EQ(uartport().stoppedbyremote, c.stopped);
  }
}

TEST_F(FlowTest, WithoutFlowControlFlowBytesAreData) {
  openpty();
  ASSERT_TRUE(writeall(far(), "\x11\x13\x91\x93\xc1"));
  settle();
  EXPECT_EQ(takeall(), "\x11\x13\x91\x93\xc1");
  EXPECT_EQ(uartport().stoppedbyremote, 0);
}

TEST_F(FlowTest, XoffHoldsOurTransmissionUntilXon) {
  openpty();
  setflow(true);
  ASSERT_TRUE(writeall(far(), "\x13"));
  settle();
  EXPECT_EQ(swrite("xyz", 3), 3);  // queued, returns at once
  EXPECT_EQ(readquiet(far(), 100), "");
  ASSERT_TRUE(writeall(far(), "\x11"));
  swait(100);
  EXPECT_EQ(readfor(far(), 3, 1000), "xyz");
  EXPECT_TRUE(sdrain(1000));
}

TEST_F(FlowTest, HeldTransmitRingGivesUpAfterTheStallLimit) {
  openpty();
  setflow(true);
  uartport().stallms = 200;
  ASSERT_TRUE(writeall(far(), "\x13"));
  settle();
  std::string data(300, 'q');
  EXPECT_EQ(swrite(data.data(), 300), 300);
  EXPECT_EQ(uartport().counters[CNT_TRANSMIT], 1);
  EXPECT_EQ(uartport().txcount, 300 - 255);  // the rest after the discard
}

TEST_F(FlowTest, ReceiveRingHoldsAtMost1024RestWaitsInTheSystem) {
  openpty();
  std::string data(1500, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(writeall(far(), data));
  EXPECT_EQ(settle(), 1024);
  std::string got = takeall();
  settle();
  got += takeall();
  EXPECT_EQ(got, data);
  EXPECT_EQ(uartport().counters[CNT_OVERFLOW], 0);
}

TEST(UartPriority, FlowByteGoesToTheHeadOfTheTransmitRing) {
  struct Case {
    uint16_t count, out;
    uint8_t queued;
    uint16_t wantcount, wantout, wantoverflow;
    uint8_t wantqueued;
  };
  const Case cases[] = {
      {5, 0, 0, 6, 255, 0, 1},     // steps back over the wrap
      {0, 17, 0, 1, 16, 0, 1},
      {256, 10, 0, 256, 10, 1, 0}, // ring full: replaces the next byte, counted
      {7, 40, 1, 7, 40, 0, 1},     // one already waiting: replaced in place
  };
  for (const Case &c : cases) {
    uartreset();
    UartPort &p = uartport();
    p.txcount = c.count;
    p.txout = c.out;
    p.priorityqueued = c.queued;
    uartpriority(XOFF);
    EXPECT_EQ(p.txcount, c.wantcount);
    EXPECT_EQ(p.txout, c.wantout);
    EXPECT_EQ(p.txring[c.wantout], XOFF);
    EXPECT_EQ(p.counters[CNT_OVERFLOW], c.wantoverflow);
    EXPECT_EQ(p.priorityqueued, c.wantqueued);
  }
  uartreset();
}

TEST_F(FlowTest, FullRingAndHeldTransmissionStillSeeXon) {
  openpty();
  setflow(true);
  std::string in = "\x13" + std::string(1024, 'd') + "extra\x11";
  ASSERT_TRUE(writeall(far(), in));
  EXPECT_EQ(settle(), 1024);
  EXPECT_EQ(uartport().stoppedbyremote, 1);
  EXPECT_EQ(readfor(far(), 1, 1000), "\x13");  // our XOFF at 513
  // Our bytes wait behind the remote's XOFF; its XON is behind data there
  // is no room for: the data is dropped as overflows and the XON frees us.
  EXPECT_EQ(swrite("hi", 2), 2);
  EXPECT_EQ(readfor(far(), 2, 2000), "hi");
  EXPECT_EQ(uartport().counters[CNT_OVERFLOW], 5);
  EXPECT_EQ(uartport().rxcount, 1024);
}

TEST(UartModem, StatusByteWithChangeBits) {
  struct Case {
    uint8_t lines, previous, status;
  };
  const Case cases[] = {
      {0xb0, 0xb0, 0xb0},  // DCD, DSR, CTS steady
      {0xb0, 0x00, 0xbb},  // all three came up
      {0x30, 0xb0, 0x38},  // carrier lost
      {0x90, 0xb0, 0x92},  // DSR dropped
      {0xa0, 0xb0, 0xa1},  // CTS dropped
      {0xf0, 0xb0, 0xf0},  // ring starts: no change bit on the leading edge
      {0xb0, 0xf0, 0xb4},  // ring ends: trailing edge
      {0x00, 0x00, 0x00},
  };
  for (const Case &c : cases)
    EXPECT_EQ(uartmsr(c.lines, c.previous), c.status)
        << std::hex << int(c.lines) << " after " << int(c.previous);
}

TEST(UartSpeed, SerialDevicesTakeOnlyTheirSpeeds) {
  UartPort serial;
  serial.kind = LineKind::Serial;
  UartPort pty;
  pty.kind = LineKind::Pty;
  struct Case {
    uint16_t speed;
    bool ok;
  };
  const Case cases[] = {{300, true},   {1200, true}, {2400, true},  {9600, true},
                        {19200, true}, {38400, true}, {57600, true}, {0, false},
                        {1, false},    {14400, false}, {28800, false}, {65535, false}};
  for (const Case &c : cases) {
    EXPECT_EQ(linespeedok(serial, c.speed), c.ok) << c.speed;
    EXPECT_TRUE(linespeedok(pty, c.speed)) << c.speed;  // no speed to program
  }
}
