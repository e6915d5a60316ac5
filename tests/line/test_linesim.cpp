// The line simulator: faults, seven-bit lines, the cut, rate and latency.
#include <gtest/gtest.h>

#include <string>
#include <time.h>
#include <unistd.h>

#include "fixtures/linesim.h"
#include "fixtures/ptypair.h"
#include "linetest.h"

namespace {
// Byte i is (i * 37 + 11) & 0xff. Because 37 is odd, any 256 consecutive bytes hold every value
// exactly once: i = 0 gives 11, and i = 1 gives 48.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 37 + 11) & 0xff);
  return s;
}

// One run's result: what B received, the A to B counts, and the simulator's own report text.
struct SimRun {
  std::string got;
  LineSimCounts ab;
  std::string report;
};

// Send `data` from A to B through a simulator with config `c`.
SimRun through(const LineSimConfig &c, const std::string &data, size_t expect) {
  LineSim sim(c);
  SimRun r;
  // If the simulator does not start, the run comes back empty, and the caller's checks on size and
  // counts then fail.
  if (!sim.start()) return r;
  int a = sim.openside(0), b = sim.openside(1);
  writeall(a, data);
  // With `expect` at 1, the counted read returns once anything has come. The 100 ms quiet read
  // then gathers the rest, so a run with dropped or inserted bytes does not need to know its final
  // length.
  r.got = expect ? readfor(b, expect, 3000) : "";
  r.got += readquiet(b, 100);
  sim.stop();
  r.ab = sim.counts(0);
  r.report = sim.report();
  close(a);
  close(b);
  return r;
}

// Number of bit positions in which x and y differ, from a population count of their XOR.
int bitsdiffer(uint8_t x, uint8_t y) { return __builtin_popcount(static_cast<unsigned>(x ^ y)); }

// Seconds on the monotonic clock, so changes to the wall clock cannot shorten or stretch a
// measured wait.
double monotonic() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
}  // namespace

TEST(LineSim, CleanLineCarriesEveryByteBothWays) {
  LineSim sim;
  ASSERT_TRUE(sim.start());
  int a = sim.openside(0), b = sim.openside(1);
  std::string data = pattern(5000);
  ASSERT_TRUE(writeall(a, data));
  EXPECT_EQ(readfor(b, data.size(), 3000), data);
  ASSERT_TRUE(writeall(b, "back"));
  EXPECT_EQ(readfor(a, 4, 3000), "back");
  sim.stop();
  EXPECT_EQ(sim.report(),
            "A->B: 5000 in, 5000 out, 0 flipped, 0 dropped, 0 inserted, 0 lost\n"
            "B->A: 4 in, 4 out, 0 flipped, 0 dropped, 0 inserted, 0 lost\n");
  close(a);
  close(b);
}

TEST(LineSim, FaultsAreCountedAndRepeatableBySeed) {
  std::string data = pattern(4000);
  LineSimConfig drop;
  drop.droprate = 0.01;
  drop.seed = 7;
  SimRun d1 = through(drop, data, 1);
  SimRun d2 = through(drop, data, 1);
  EXPECT_GT(d1.ab.dropped, 0);
  // Every dropped byte shortens the output by one. For example, 4000 bytes with 40 dropped must
  // give 3960.
  EXPECT_EQ(d1.got.size(), data.size() - static_cast<size_t>(d1.ab.dropped));
  EXPECT_EQ(d1.got, d2.got);  // same seed, same damage

  LineSimConfig flip;
  flip.fliprate = 0.01;
  flip.seed = 7;
  SimRun f = through(flip, data, data.size());
  ASSERT_EQ(f.got.size(), data.size());
  long changed = 0;
  for (size_t i = 0; i < data.size(); i++) {
    int bits = bitsdiffer(static_cast<uint8_t>(data[i]), static_cast<uint8_t>(f.got[i]));
    EXPECT_LE(bits, 1) << i;
    changed += bits;
  }
  EXPECT_GT(f.ab.flipped, 0);
  // Each byte differs by at most one bit, so the bits that changed match the flips counted one to
  // one.
  EXPECT_EQ(changed, f.ab.flipped);

  LineSimConfig ins;
  ins.insertrate = 0.01;
  ins.seed = 9;
  SimRun in = through(ins, data, 1);
  EXPECT_GT(in.ab.inserted, 0);
  EXPECT_EQ(in.got.size(), data.size() + static_cast<size_t>(in.ab.inserted));
  flip.seed = 8;
  EXPECT_NE(through(flip, data, data.size()).got, f.got);  // another seed, other damage
}

TEST(LineSim, SevenBitLineAndCut) {
  std::string data = pattern(256);
  LineSimConfig seven;
  seven.strip8 = true;
  SimRun s = through(seven, data, data.size());
  ASSERT_EQ(s.got.size(), data.size());
  // Clearing the top bit maps 0xc1 to 0x41. Since pattern(256) holds every value, both halves of
  // the byte range are checked.
  for (size_t i = 0; i < data.size(); i++) EXPECT_EQ(s.got[i], data[i] & 0x7f);

  LineSimConfig cut;
  cut.cutafter = 100;
  SimRun c = through(cut, data, 100);
  EXPECT_EQ(c.got, data.substr(0, 100));
  // 256 bytes are sent and the line is cut after 100, so 156 are counted lost.
  EXPECT_EQ(c.ab.lost, 156);
  EXPECT_NE(c.report.find("cut\n"), std::string::npos);
}

TEST(LineSim, RateAndLatencyHoldBytesBack) {
  LineSimConfig c;
  // At ten bits a byte, 96 bytes take 0.2 s.
  c.bitrate = 4800;  // 480 bytes a second
  c.latencyms = 100;
  LineSim sim(c);
  ASSERT_TRUE(sim.start());
  int a = sim.openside(0), b = sim.openside(1);
  double t0 = monotonic();
  ASSERT_TRUE(writeall(a, std::string(96, 'r')));
  EXPECT_EQ(readfor(b, 96, 3000).size(), 96u);
  // 96 bytes take 0.2 s on the wire, and the last one 0.1 s more to arrive.
  EXPECT_GE(monotonic() - t0, 0.29);
  sim.stop();
  close(a);
  close(b);
}

using LineSimService = LineTest;

TEST_F(LineSimService, TheServiceRunsOverTheSimulator) {
  LineSimConfig c;
  c.strip8 = true;
  LineSim sim(c);
  ASSERT_TRUE(sim.start());
  // The service opens side A by its path. Through the seven-bit line, 0xc1 and 0xc2 arrive as 'A'
  // and 'B', and 0xe1 arrives as 'a'.
  ASSERT_EQ(openline(sim.path(0).c_str(), 9600, true), 0);
  int b = sim.openside(1);
  EXPECT_EQ(swrite("\xc1\xc2", 2), 2);
  EXPECT_EQ(readfor(b, 2, 2000), "AB");
  ASSERT_TRUE(writeall(b, "\xe1"));
  char ch = 0;
  ASSERT_GE(sread(&ch, 1, 2), 1);
  EXPECT_EQ(ch, 'a');
  closeline();
  sim.stop();
  close(b);
}
