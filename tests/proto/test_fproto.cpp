// The f protocol's operations, one engine against a peer played by the
// test on the other end of a socket pair.  Line texts and checksums are
// worked out by hand (see test_fcodec.cpp for the arithmetic).
#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include <atomic>

#include "connect/logcapture.h"
#include "fixtures/ptypair.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "line/serial.h"
#include "proto/fproto.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {
class FLine : public ::testing::Test {
 protected:
  int peer = -1;
  LogCapture logcap{6};

  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    openlinefd(sv[0], "test", 9600, true);
    peer = sv[1];
    resetsettings();
    settings.packettimeout = 1;
    resetflink();
    ffilepkt();
  }
  void TearDown() override {
    closeline();
    close(peer);
  }
  void put(const std::string &s) {
    ASSERT_EQ(write(peer, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // What the engine has written so far.
  std::string sent() { return readquiet(peer, 0); }
  std::string logtext() { return logcap.text(); }
  bool logged(const std::string &text) { return logtext().find(text) != std::string::npos; }
};

struct Got {
  int rc;
  std::string data;
};

Got getone() {
  char buf[FBLOCK];
  int16_t len = -1;
  int rc = fgetpkt(buf, &len);
  return {rc, rc == 0 && len > 0 ? std::string(buf, static_cast<size_t>(len)) : std::string()};
}
}  // namespace

// ---- commands ----

TEST_F(FLine, WriteMessageEndsWithCarriageReturn) {
  struct Case {
    const char *msg;
    const char *line;
  } cases[] = {{"S a b c", "S a b c\r"}, {"HY\n", "HY\r"}, {"", "\r"}, {"x\n\n", "x\n\r"}};
  for (const Case &c : cases) {
    EXPECT_EQ(fwrmsg(c.msg), 0);
    EXPECT_EQ(sent(), c.line);
  }
}

TEST_F(FLine, WriteMessageLimit) {
  std::string longest(FMSGMAX, 'a');
  EXPECT_EQ(fwrmsg(longest.c_str()), 0);
  EXPECT_EQ(sent(), longest + "\r");
  EXPECT_EQ(fwrmsg((longest + "\n").c_str()), 0);  // the line feed is dropped first
  EXPECT_EQ(sent(), longest + "\r");
  EXPECT_EQ(fwrmsg((longest + "b").c_str()), -1);
  EXPECT_EQ(sent(), "");
}

TEST_F(FLine, ReadMessageDropsControlAndEighthBitBytes) {
  char msg[FRDMAX + 1];
  put("HY\r");
  EXPECT_EQ(frdmsg(msg), 0);
  EXPECT_STREQ(msg, "HY");
  put("\nS a\tb\x91x\xC1y\r");
  EXPECT_EQ(frdmsg(msg), 0);
  EXPECT_STREQ(msg, "S abxy");
  put("\r");
  EXPECT_EQ(frdmsg(msg), 0);
  EXPECT_STREQ(msg, "");
}

TEST_F(FLine, ReadMessageOf255AcceptedLongerReadWholeAndDiscarded) {
  char msg[FRDMAX + 1];
  std::string m255(255, 'q');
  put(m255 + "\r");
  EXPECT_EQ(frdmsg(msg), 0);
  EXPECT_EQ(std::string(msg), m255);
  // 257 characters (control characters do not count), then the next message.
  put(m255 + "z\x01z\rSY\r");
  EXPECT_EQ(frdmsg(msg), MSGTOOLONG);
  EXPECT_EQ(std::string(msg), m255);
  EXPECT_TRUE(logged("(0) frdmsg: buffer overflow\n"));
  EXPECT_TRUE(logged("(0) frdmsg: Message of 257 characters discarded (longer than 255)\n"));
  EXPECT_EQ(frdmsg(msg), 0);
  EXPECT_STREQ(msg, "SY");
}

TEST_F(FLine, ReadMessageWithoutEndIsGivenUpAfterTheLimit) {
  char msg[FRDMAX + 1];
  put(std::string(MSGLONG_MAX + 1, 'e'));
  EXPECT_EQ(frdmsg(msg), -1);
  EXPECT_TRUE(logged("(0) frdmsg: No end of message after 4096 characters\n"));
  EXPECT_EQ(std::string(msg), std::string(255, 'e'));
}

// A line of nothing but control characters (which are dropped) ends at the
// same limit as one of printable characters.
TEST_F(FLine, ReadMessageOfControlCharactersIsGivenUpAfterTheLimit) {
  char msg[FRDMAX + 1];
  put(std::string(MSGLONG_MAX + 1, '\x01'));
  EXPECT_EQ(frdmsg(msg), -1);
  EXPECT_TRUE(logged("(0) frdmsg: No end of message after 4096 control characters\n")) << logtext();
}

// A damaged stream whose sender never stops: the skipping ends after
// packettimeout x maximumerrors seconds and the call with it.
TEST_F(FLine, DamagedStreamThatNeverEndsEndsTheCall) {
  // Two seconds: a whole-second time-out of 1 may end at once at the turn
  // of a second, before the next burst.
  settings.packettimeout = 2;
  settings.maximumerrors = 2;
  put("AB\x01");
  std::atomic<bool> stop{false};
  int fd = peer;
  std::thread flood([&stop, fd] {
    std::string junk(64, 'x');
    while (!stop) {
      if (send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  Got g = getone();
  stop = true;
  flood.join();
  EXPECT_EQ(g.rc, -1);
  EXPECT_TRUE(logged("(0) fgetpkt: The line did not fall silent within 4 seconds\n")) << logtext();
}

TEST_F(FLine, EveryLinkStartsAfresh) {
  // A link that ended on a write failure after a good checksum line: an
  // end of file still owed, a prefix pending, a checksum in mid-file.
  flink.eof = true;
  flink.prefix = 0x7a;
  flink.checksum = 0x1234;
  flink.queued = 99;
  ASSERT_EQ(fopenpk(), 0);
  EXPECT_FALSE(flink.eof);
  EXPECT_EQ(flink.prefix, 0);
  EXPECT_EQ(flink.checksum, 0xFFFF);
  EXPECT_EQ(flink.queued, 0u);
  // So the first file of the new link arrives with its data, not empty.
  put("AB~~00c2\r");
  Got g = getone();
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.data, "AB");
  EXPECT_EQ(sent(), "");
  g = getone();
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.data, "");
  EXPECT_EQ(sent(), "G\r");
}

TEST_F(FLine, ReadMessageTimesOut) {
  char msg[FRDMAX + 1];
  put("abc");
  EXPECT_EQ(frdmsg(msg), -1);
  EXPECT_STREQ(msg, "abc");
  EXPECT_TRUE(logged("(0) frdmsg: timeout reading message\n(0) frdmsg: Message received \"abc\"\n"));
}

TEST_F(FLine, Verdicts) {
  struct Case {
    int code;
    const char *line;
  } cases[] = {{0, "G\r"}, {-2, "R\r"}, {-1, "Q\r"}, {3, "Q\r"}};
  for (const Case &c : cases) {
    EXPECT_EQ(freply(c.code), 0);
    EXPECT_EQ(sent(), c.line);
  }
  EXPECT_TRUE(logged("(2) --> R\n"));
}

// ---- sending ----

TEST_F(FLine, SendEncodesRangeBoundaries) {
  const char data[] = "\x00\x20\x79\x7A\x7F\x80\x9F\xA0\xF9\xFA\xFF";
  EXPECT_EQ(fsendpkt(data, 11), 0);
  EXPECT_EQ(sent(), "z@ y{:{?|@|_} }y~:~?");
}

TEST_F(FLine, SendZeroLengthRefused) {
  EXPECT_EQ(fsendpkt("x", 0), -1);
  EXPECT_TRUE(logged("fsendpkt: Internal error: zero length for packet"));
  EXPECT_EQ(sent(), "");
}

TEST_F(FLine, EndOfFileLineAndVerdict) {
  struct Case {
    std::string data;   // sent before the end of file
    const char *eofline;
    const char *verdict;
    int rc;
  } cases[] = {
      {"", "~~ffff\r", "G\r", 0},
      {std::string(1, '\0'), "z@~~ffff\r", "G\r", 0},
      {"A", "A~~0040\r", "R\r", -2},
      {"AB", "AB~~00c2\r", "Q\r", -1},
      {"\xFF", "~?~~00fe\r", "Good\r", 0},
      {"A\xFF\xFF", "A~?~?~~03fd\r", "\r", -1},
  };
  settings.packettimeout = 0;  // what was sent is read only afterwards
  for (const Case &c : cases) {
    ffilepkt();
    if (!c.data.empty()) {
      ASSERT_EQ(fsendpkt(c.data.data(), static_cast<uint16_t>(c.data.size())), 0);
    }
    put(c.verdict);
    EXPECT_EQ(feofpkt(), c.rc) << c.eofline;
    EXPECT_EQ(sent(), c.eofline);
  }
  EXPECT_TRUE(logged("(0) feofpkt: sending EOF\n(2) --> ~~03fd\n"));
}

TEST_F(FLine, EndOfFileWithoutVerdictFails) {
  settings.packettimeout = 0;  // the verdict is awaited 2 * 0 + 1 seconds
  EXPECT_EQ(feofpkt(), -1);
  EXPECT_EQ(sent(), "~~ffff\r");
}

TEST_F(FLine, ChecksumRunsAcrossPackets) {
  settings.packettimeout = 0;
  ASSERT_EQ(fsendpkt("A", 1), 0);
  ASSERT_EQ(fsendpkt("B", 1), 0);
  put("G\r");
  EXPECT_EQ(feofpkt(), 0);
  EXPECT_EQ(sent(), "AB~~00c2\r");
}

TEST_F(FLine, VerdictIsAwaitedOnlyOnceTheLineHasSentEverything) {
  // A peer that starts reading late: the file sits in the system's
  // buffers meanwhile.  The verdict's wait (here 1 second) must not run
  // out while our own data is still queued.
  std::string file(4000, 'x');
  pid_t pid = fork();
  if (pid == 0) {
    struct timespec t = {1, 500000000};
    nanosleep(&t, nullptr);
    std::string seen;
    char buf[4096];
    while (seen.find('\r') == std::string::npos) {
      ssize_t n = read(peer, buf, sizeof buf);
      if (n <= 0) _exit(1);
      seen.append(buf, static_cast<size_t>(n));
    }
    _exit(write(peer, "G\r", 2) == 2 && seen.size() == file.size() + 7 ? 0 : 2);
  }
  settings.packettimeout = 0;
  for (size_t at = 0; at < file.size(); at += FBLOCK)
    ASSERT_EQ(fsendpkt(file.data() + at, FBLOCK < file.size() - at ? FBLOCK : file.size() % FBLOCK), 0);
  EXPECT_EQ(feofpkt(), 0);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FLine, OpenSetsBlockSize) {
  blocksize = 0;
  EXPECT_EQ(fopenpk(), 0);
  EXPECT_EQ(blocksize, 64);
  EXPECT_EQ(fclosepk(), 0);
}

// ---- receiving ----

TEST_F(FLine, ReceiveSixtyFiveBytes) {
  // 65 zero bytes keep the checksum at FFFF.
  std::string line;
  for (int i = 0; i < 65; i++) line += "z@";
  put(line + "~~ffff\r");
  Got g = getone();
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.data, std::string(64, '\0'));
  g = getone();
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.data, std::string(1, '\0'));
  EXPECT_EQ(sent(), "");  // the verdict waits for the next call
  g = getone();
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.data, "");
  EXPECT_EQ(sent(), "G\r");
  EXPECT_TRUE(logged("fgetpkt: EOF from other host"));
}

TEST_F(FLine, ChecksumLineAtStartOfCallEndsFileAtOnce) {
  // An empty file, then a file of exactly one block of zero bytes.
  put("~~ffff\r");
  Got g = getone();
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.data, "");
  EXPECT_EQ(sent(), "G\r");
  std::string line;
  for (int i = 0; i < 64; i++) line += "z@";
  ffilepkt();
  put(line + "~~ffff\r");
  g = getone();
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.data.size(), 64u);
  EXPECT_EQ(sent(), "");
  g = getone();
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.data, "");
  EXPECT_EQ(sent(), "G\r");
}

TEST_F(FLine, ReceiveDecodesAndClearsEighthBit) {
  // The range boundaries as sent, some with bit 7 set as a line may
  // deliver them; "A" with bit 7 set is still "A".
  put(std::string("z@ y{:{?|@|_} }y~:~?\xC1\xFE\xBF~~e7a1\r"));
  Got g = getone();
  ASSERT_EQ(g.rc, 0);
  EXPECT_EQ(g.data, std::string("\x00\x20\x79\x7A\x7F\x80\x9F\xA0\xF9\xFA\xFF\x41\xFF", 13));
  EXPECT_EQ(getone().rc, 0);
  EXPECT_EQ(sent(), "G\r");
}

TEST_F(FLine, ChecksumMismatchAsksForTheFileAgain) {
  put("A~~0041\r");
  Got g = getone();
  EXPECT_EQ(g.rc, -2);
  EXPECT_EQ(sent(), "R\r");
  EXPECT_TRUE(logged("fgetpkt: Checksum mismatch, told 0041, calc 0040"));
  // The copy sent again is checked from a fresh checksum.
  put("A~~0040\r");
  g = getone();
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.data, "A");
  g = getone();
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(sent(), "G\r");
}

TEST_F(FLine, DamagedStreamIsDrainedThenAnsweredR) {
  struct Case {
    std::string stream;
    const char *why;
  } cases[] = {
      {"AB\x01" "CD~~0000\r", "fgetpkt: error: got control character ^B (1)"},
      {"A\x7F@B~~0000\r", "fgetpkt: error: got DEL character (x7f)"},
      {"A\xFF@B~~0000\r", "fgetpkt: error: got DEL character (x7f)"},
      {"Az{B~~0000\r", "fgetpkt: error: Did not expect character^\\xbc (x7b)"},
      {"A~~0040X", "fgetpkt: error: Expected carriage return, not X (x58)"},
      {"A~~0040\n", "fgetpkt: error: Expected carriage return, not ^K (x0a)"},
      {"A~~00g0\r", "fgetpkt: error: bad checksum line"},
      {"A~~00", "fgetpkt: Timeout reading 3 chars after 0 seconds"},
  };
  // Everything is on the line already: one look finds the silence.
  settings.packettimeout = 0;
  for (const Case &c : cases) {
    put(c.stream);
    Got g = getone();
    EXPECT_EQ(g.rc, -2) << c.why;
    EXPECT_EQ(sent(), "R\r") << c.why;
    EXPECT_TRUE(logged(c.why)) << logtext();
    EXPECT_TRUE(logged("Data corrupted, skipping to EOF"));
    // Everything after the fault was thrown away; the next copy starts clean.
    put("A~~0040\r");
    g = getone();
    EXPECT_EQ(g.rc, 0) << c.why;
    EXPECT_EQ(g.data, "A") << c.why;
    EXPECT_EQ(getone().rc, 0);
    EXPECT_EQ(sent(), "G\r");
  }
}

TEST_F(FLine, SilenceInTheMiddleFailsWithoutVerdict) {
  put("ABz");
  Got g = getone();
  EXPECT_EQ(g.rc, -1);
  EXPECT_EQ(sent(), "");
  EXPECT_TRUE(logged("(0) fgetpkt: Timeout after 1 seconds\n"));
}

TEST(ProtocolTable, FRowHoldsTheFDriver) {
  const ProtocolDriver &f = protocols[1];
  ASSERT_EQ(f.letter, 'f');
  EXPECT_EQ(f.getpkt, &fgetpkt);
  EXPECT_EQ(f.sendpkt, &fsendpkt);
  EXPECT_EQ(f.openpk, &fopenpk);
  EXPECT_EQ(f.closepk, &fclosepk);
  EXPECT_EQ(f.rdmsg, &frdmsg);
  EXPECT_EQ(f.wrmsg, &fwrmsg);
  EXPECT_EQ(f.eofpkt, &feofpkt);
  EXPECT_EQ(f.filepkt, &ffilepkt);
}
