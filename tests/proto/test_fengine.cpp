// Two f engines talking over a socket pair: the sender runs in a forked
// child, the receiver in the test.  A relay process between them can
// damage chosen bytes of the data stream, as a noisy line would.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "line/serial.h"
#include "proto/fcodec.h"
#include "proto/fproto.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"

#include "test_fharness.h"

namespace {
using namespace fharness;

// Passes bytes both ways between a and b until either closes; the bytes
// from a at the given offsets are replaced on the way.
struct Damage {
  size_t offset;
  char replacement;
};

pid_t forkrelay(int a, int b, const std::vector<Damage> &damage, const std::vector<int> &others) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  for (int fd : others) close(fd);
  size_t fromstart = 0;
  for (;;) {
    struct pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (poll(p, 2, 10000) <= 0) break;
    char buf[512];
    if (p[0].revents) {
      ssize_t n = read(a, buf, sizeof buf);
      if (n <= 0) break;
      for (const Damage &d : damage)
        if (d.offset >= fromstart && d.offset < fromstart + static_cast<size_t>(n))
          buf[d.offset - fromstart] = d.replacement;
      fromstart += static_cast<size_t>(n);
      if (write(b, buf, static_cast<size_t>(n)) != n) break;
    }
    if (p[1].revents) {
      ssize_t n = read(b, buf, sizeof buf);
      if (n <= 0 || write(a, buf, static_cast<size_t>(n)) != n) break;
    }
  }
  _exit(0);
}

class FEngine : public ::testing::Test {
 protected:
  FILE *log = nullptr;
  void SetUp() override {
    resetlogging();
    log = tmpfile();
    logstate.stream = log;
    logstate.debuglevel = 2;
    fullopen = true;
  }
  void TearDown() override {
    if (lineopen()) closeline();
    resetlogging();
    fclose(log);
  }
  std::string logtext() {
    fflush(log);
    rewind(log);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, log)) > 0) s.append(buf, n);
    return s;
  }
};
}  // namespace

TEST_F(FEngine, EveryByteValueInFilesOfEverySize) {
  std::string all(256, '\0');
  for (int i = 0; i < 256; i++) all[static_cast<size_t>(i)] = static_cast<char>(i);
  const std::vector<std::string> files = {
      "", std::string(1, '\xFF'), patterned(64, 1), patterned(65, 3), all,
      patterned(64 * 100 + 17, 7),
  };
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t pid = forkpeer(sv[1], sv[0], [&] { return sender(files, 255); });
  receiverline(sv[0]);
  Received r = receiver();
  closeline();
  EXPECT_EQ(waitpeer(pid), 0);  // no file sent twice
  EXPECT_EQ(r.restarts, 0);
  ASSERT_EQ(r.files.size(), files.size());
  for (size_t i = 0; i < files.size(); i++) EXPECT_TRUE(r.files[i] == files[i]) << "file " << i;
  ASSERT_EQ(r.commands.size(), files.size() + 1);
  EXPECT_EQ(r.commands[0].size(), 255u);
  EXPECT_EQ(r.commands[0].substr(0, 10), "S file0 0 ");
  EXPECT_EQ(r.commands.back(), "H");
}

TEST_F(FEngine, DamagedFilesAreSentAgainUntilIntact) {
  // A file of 2000 bytes whose first copy is damaged at a seeded place:
  // a changed data character (caught by the checksum line), a control
  // character or DEL (caught as damaged data, drained until the line falls
  // silent).
  const std::string file = patterned(2000, 11);
  std::vector<char> enc(2 * file.size());
  size_t enclen = fencodeblock(reinterpret_cast<const uint8_t *>(file.data()), file.size(),
                               enc.data());
  std::mt19937 rng(8);
  auto inside = [&] { return std::uniform_int_distribution<size_t>(0, enclen - 1)(rng); };
  // The sender's stream: the 255-character command and its CR, then data.
  const size_t start = 256;
  struct Case {
    std::vector<Damage> damage;
    const char *seen;
  } cases[] = {
      {{{start + inside(), '\x05'}}, "got control character"},
      {{{start + inside(), '\x7F'}}, "Data corrupted"},
  };
  // A plain character changed into another plain one: the checksum line
  // must catch it.  Pick a place that holds an unprefixed character.
  size_t plain = inside();
  while (static_cast<uint8_t>(enc[plain]) >= FPREFIX_FIRST ||
         (plain > 0 && static_cast<uint8_t>(enc[plain - 1]) >= FPREFIX_FIRST) ||
         enc[plain] == 'A')
    plain = inside();
  std::vector<Case> all(std::begin(cases), std::end(cases));
  fullopen = false;
  all.push_back({{{start + plain, 'A'}}, "Checksum mismatch"});
  for (const Case &c : all) {
    int s1[2], s2[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s1), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s2), 0);
    pid_t relay = forkrelay(s1[0], s2[0], c.damage, {s1[1], s2[1]});
    close(s1[0]);
    close(s2[0]);
    pid_t pid = forkpeer(s1[1], s2[1], [&] { return sender({file}, 255); });
    receiverline(s2[1]);
    Received r = receiver();
    closeline();
    EXPECT_EQ(waitpeer(pid), 1) << c.seen;  // sent exactly twice
    waitpeer(relay);
    EXPECT_EQ(r.restarts, 1) << c.seen;
    ASSERT_EQ(r.files.size(), 1u) << c.seen;
    EXPECT_TRUE(r.files[0] == file) << c.seen;
    EXPECT_NE(logtext().find(c.seen), std::string::npos) << c.seen;
  }
}

TEST_F(FEngine, SilenceInTheMiddleOfAFile) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fullopen = false;
  pid_t pid = forkpeer(sv[1], sv[0], [] {
    startlink();
    fwrmsg("S file 100");
    ffilepkt();
    std::string half = patterned(50, 5);
    fsendpkt(half.data(), 50);
    // Then nothing; after a while look whether anything came back.
    struct timespec t = {PACKETTIMEOUT + 1, 0};
    nanosleep(&t, nullptr);
    char c;
    return sread(&c, 1, 0) >= 1 ? 1 : 0;
  });
  receiverline(sv[0]);
  Received r = receiver();
  EXPECT_EQ(r.lastrc, -1);
  EXPECT_TRUE(r.files.empty());
  EXPECT_EQ(waitpeer(pid), 0);  // no verdict was sent
  EXPECT_NE(logtext().find("fgetpkt: Timeout after 2 seconds"), std::string::npos);
}
