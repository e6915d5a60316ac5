// Two f engines through the line simulator: a seven-bit line (bit 7
// stripped) with XON/XOFF flow control, a slow receiver, seeded faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/linesim.h"
#include "test_fharness.h"

namespace {
using namespace fharness;

struct SimCall {
  Received r;
  int senderrc = -1;
  LineSimCounts ab, ba;
};

// The sender on side A, the receiver on side B.
SimCall callthrough(const LineSimConfig &cfg, const std::vector<std::string> &files,
                    size_t cmdlen) {
  SimCall c;
  LineSim sim(cfg);
  if (!sim.open()) return c;
  // The child opens its side itself; it is forked before the relay's
  // thread exists.
  pid_t pid = fork();
  if (pid == 0) {
    close(gate[1]);
    char go;
    if (read(gate[0], &go, 1) != 1) _exit(99);
    resetlogging();
    logstate.debuglevel = -1;
    setupengine(sim.openside(0));
    int rc = sender(files, cmdlen);
    closeline();
    _exit(rc);
  }
  close(gate[0]);
  if (!sim.start()) return c;
  receiverline(sim.openside(1));
  c.r = receiver();
  closeline();
  c.senderrc = waitpeer(pid);
  sim.stop();
  c.ab = sim.counts(0);
  c.ba = sim.counts(1);
  return c;
}

class FLineSim : public ::testing::Test {
 protected:
  FILE *log = nullptr;
  void SetUp() override {
    resetlogging();
    log = tmpfile();
    logstate.stream = log;
    logstate.debuglevel = 1;
    fullopen = false;
    recvpausems = 0;
    ASSERT_EQ(pipe(gate), 0);
  }
  void TearDown() override {
    recvpausems = 0;
    fullopen = true;
    flowcontrol = true;
    resetlogging();
    fclose(log);
  }
};
}  // namespace

TEST_F(FLineSim, EveryByteValueOverSevenBitLineWithSlowReceiver) {
  std::string all(256, '\0');
  for (int i = 0; i < 256; i++) all[static_cast<size_t>(i)] = static_cast<char>(i);
  const std::vector<std::string> files = {
      "", std::string(1, '\x80'), patterned(64, 1), patterned(65, 3), all, patterned(6000, 7),
  };
  LineSimConfig cfg;
  cfg.bitrate = 115200;
  cfg.strip8 = true;
  recvpausems = 10;  // 64 bytes per 10 ms: slower than the line
  SimCall c = callthrough(cfg, files, 255);
  EXPECT_EQ(c.senderrc, 0);
  EXPECT_EQ(c.r.restarts, 0);
  ASSERT_EQ(c.r.files.size(), files.size());
  for (size_t i = 0; i < files.size(); i++) EXPECT_TRUE(c.r.files[i] == files[i]) << "file " << i;
  EXPECT_EQ(c.r.commands.size(), files.size() + 1);
  // Back from the receiver: "G" CR per file and "HY" CR, and the XOFF and
  // XON that held the sender while the receiver fell behind.
  EXPECT_GT(c.ba.in, static_cast<long>(2 * files.size() + 3));
  EXPECT_EQ(c.ab.in, c.ab.out);
}

TEST_F(FLineSim, SeededBitFlipsAreCuredBySendingTheFileAgain) {
  // Without flow control, so that every byte either way is in a fixed
  // order and the seeded faults fall on the same bytes in every run.
  flowcontrol = false;
  std::string file(3000, 'a');
  for (size_t i = 0; i < file.size(); i++) file[i] = static_cast<char>('a' + (i * 7) % 26);
  LineSimConfig cfg;
  cfg.bitrate = 115200;
  cfg.strip8 = true;
  cfg.seed = 5;
  cfg.fliprate = 1.0 / 3000;
  SimCall c = callthrough(cfg, {file}, 20);
  EXPECT_GT(c.ab.flipped, 0);
  EXPECT_GE(c.r.restarts, 1);
  EXPECT_EQ(c.senderrc, c.r.restarts);
  ASSERT_EQ(c.r.files.size(), 1u);
  EXPECT_TRUE(c.r.files[0] == file);
}
