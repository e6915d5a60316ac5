/*
 * Tests HostStatus, which reads the binary host status file into each real host's CallStats and
 * status. The file starts with a header: the lengths of a product text and a version text, the two
 * texts, and a 32-bit start time. Each record that follows gives a name length, a record length,
 * the name, and a packed CallStats of ten 32-bit fields and one 16-bit status. All numbers are
 * little-endian. The helpers below build such files byte by byte, and the fixture loads a table
 * with three real hosts and one route.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/hostatus.h"
#include "support/hostfixture.h"

namespace {

// Low byte first; le32 puts the low 16 bits before the high 16 bits.
std::string le16(unsigned v) { return std::string{char(v & 0xff), char(v >> 8)}; }
std::string le32(uint32_t v) {
  return le16(v & 0xffff) + le16(v >> 16);
}

std::string header(const std::string &product, const std::string &version, uint32_t start) {
  return le16(product.size()) + le16(version.size()) + product + version + le32(start);
}

// A record of the given length: ten 32-bit fields from vals, then status.
std::string record(const std::string &name, size_t len, std::vector<uint32_t> vals,
                   uint16_t status) {
  vals.resize(10, 0);
  std::string rec;
  for (uint32_t v : vals) rec += le32(v);
  rec += le16(status);
  rec.resize(len, '\x77');
  return le16(name.size()) + le16(len) + name + rec;
}

class HostStatusTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    resethoststatus();
    writefile("systems", "kestrel\nhawk\nWren\n");
    writefile("hostpath", "falcon kestrel\n");
    loadhost();
  }
  void TearDown() override {
    resethoststatus();
    HostFixture::TearDown();
  }
  // Dereferences stats directly, so it may be used only for hosts from the systems file.
  CallStats &stats(const char *name) { return *findhost(name)->stats; }
};

TEST_F(HostStatusTest, PackedRecordLayout) {
  // Every field in its place: answered, connected, calls, conntime,
  // filessent, filesrecv, bytessent, bytesrecv, errors, packets, status.
  CallStats s{0x01020304, -2, 3, 4, 5, 6, 7, 8, 9, 0x7fffffff, -3};
  unsigned char out[CALLSTATS_SIZE];
  packcallstats(s, out);
  std::string want = le32(0x01020304) + le32(0xfffffffe);
  for (uint32_t v = 3; v <= 9; v++) want += le32(v);
  want += le32(0x7fffffff) + le16(0xfffd);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), sizeof out), want);
  CallStats back;
  unpackcallstats(out, &back);
  unsigned char again[CALLSTATS_SIZE];
  packcallstats(back, again);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(again), sizeof again), want);
  EXPECT_EQ(back.connected, -2);
  EXPECT_EQ(back.status, -3);
}

TEST_F(HostStatusTest, LongestTextsThatFitTheBuffer) {
  // 300 + blank + 210 + NUL fill the 512-byte text buffer exactly.
  writefile("hostatus", le16(300) + le16(210) + std::string(510, 'v') + le32(42) +
                            record("kestrel", 42, {1, 2, 3}, HOST_DONE) +
                            record(std::string(511, 'n'), 42, {}, HOST_DONE));
  HostStatus();
  EXPECT_EQ(hoststatus.statusstart, 42);
  EXPECT_EQ(stats("kestrel").calls, 3);
  EXPECT_TRUE(logged("(1) HostStatus: Host \"" + std::string(511, 'n') + "\" not found, purging entry"))
      << logdump();
  EXPECT_EQ(logdump().find("damaged"), std::string::npos);
}

TEST_F(HostStatusTest, MissingFileStartsTheStatisticsNow) {
  int32_t before = static_cast<int32_t>(time(nullptr));
  HostStatus();
  // With no file, the statistics start at the current time, checked between two clock readings.
  EXPECT_GE(hoststatus.statusstart, before);
  EXPECT_LE(hoststatus.statusstart, static_cast<int32_t>(time(nullptr)));
  EXPECT_TRUE(logged("(1) HostStatus: Unable to open host status file"));
}

TEST_F(HostStatusTest, LoadsRecordsAndSkipsWhatItCannotUse) {
  logstate.debuglevel = 5;
  // These values show what a short record leaves alone.
  findhost("Wren")->stats->connected = 99;
  findhost("Wren")->stats->calls = 4;
  writefile("hostatus",
            header("Otherpost", "2.5", 1000) +
                record("kestrel", 42, {11, 22, 7}, HOST_DONE) +
                record("gone", 42, {1}, HOST_DONE) +
                record("falcon", 42, {1}, HOST_DONE) +
                record("HAWK", 44, {1}, HOST_DONE) +
                record("Wren", 8, {5, 6}, 0) +
                record("kestrel2", 0, {}, 0));
  HostStatus();
  EXPECT_EQ(hoststatus.statusstart, 1000);
  EXPECT_EQ(stats("kestrel").answered, 11);
  EXPECT_EQ(stats("kestrel").connected, 22);
  EXPECT_EQ(stats("kestrel").calls, 7);
  EXPECT_EQ(findhost("kestrel")->status, HOST_DONE);
  EXPECT_EQ(stats("hawk").answered, 0);
  // HAWK matches hawk by name, but its 44-byte record is not the expected 42, so nothing is loaded
  // for it.
  EXPECT_EQ(findhost("hawk")->status, HOST_KNOWN);
  // A short record fills only its own bytes; the status stays as it was.
  EXPECT_EQ(stats("Wren").answered, 5);
  EXPECT_EQ(stats("Wren").connected, 6);
  EXPECT_EQ(stats("Wren").calls, 4);
  EXPECT_EQ(findhost("Wren")->status, HOST_KNOWN);

  const std::string path = dir_ + "/hostatus";
  for (const char *line : {
           "(5) HostStatus: Name length 7, status length 42, host name \"kestrel\"",
           "(5) HostStatus: Loaded status for host kestrel",
           "(1) HostStatus: Host \"gone\" not found, purging entry",
           "(1) HostStatus: Host \"falcon\" not found, purging entry",
           "(5) HostStatus: Bad record length 44 (wanted 42), purging status for host HAWK",
           "(0) HostStatus: Invalid status (0) ignored for \"Wren\"",
           "(1) HostStatus: Host \"kestrel2\" not found, purging entry",
       })
    EXPECT_TRUE(logged(line)) << line << "\n" << logdump();
  // The date line ends with its own line end, as the C library's date form does.
  const std::vector<std::string> lines = loglines();
  bool seen = false;
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    if (lines[i].rfind("(5) HostStatus: " + path + " generated by Otherpost 2.5 beginning ", 0) == 0) {
      seen = true;
      EXPECT_EQ(lines[i].size(), std::string("(5) HostStatus: " + path +
                                             " generated by Otherpost 2.5 beginning ").size() + 24);
      EXPECT_EQ(lines[i + 1], "");
    }
  }
  EXPECT_TRUE(seen) << logdump();
}

TEST_F(HostStatusTest, StatusOutsideTheCallResultsIsIgnored) {
  struct Case { uint16_t status; HostState want; bool message; };
  const Case cases[] = {
      {4, HOST_KNOWN, true},  {5, HOST_KNOWN, false},     {10, static_cast<HostState>(10), false},
      {15, HOST_WRONGTIME, false}, {16, HOST_KNOWN, true}, {0xffff, HOST_KNOWN, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    findhost("kestrel")->status = HOST_KNOWN;
    writefile("hostatus", header("Velkpost", "1.0", 5) + record("kestrel", 42, {}, c.status));
    HostStatus();
    EXPECT_EQ(findhost("kestrel")->status, c.want);
    std::string msg = "(0) HostStatus: Invalid status (" +
                      std::to_string(static_cast<int16_t>(c.status)) + ") ignored for \"kestrel\"";
    EXPECT_EQ(logged(msg), c.message) << logdump();
  }
}

TEST_F(HostStatusTest, DamagedFilesAreReadUpToTheDamage) {
  const std::string good = record("kestrel", 42, {1, 2, 3}, HOST_DONE);
  struct Case {
    const char *what;
    std::string contents;
    bool headerok;   // statusstart comes from the file
    bool kestrel;    // the good first record was loaded
    std::string damage;
  };
  const std::string h = header("Velkpost", "1.0", 777);
  // Some worked offsets: a 9-byte file holds both lengths, but only 5 of the 11 text bytes, so the
  // damage is placed at byte 4. Lengths 300 + 211 fail at the same point.
  const Case cases[] = {
      {"empty file", "", false, false, "at byte 0 (header cut short)"},
      {"header cut", h.substr(0, 9), false, false, "at byte 4 (header cut short)"},
      {"no start time", h.substr(0, h.size() - 1), false, false, "(header cut short)"},
      {"texts too long", le16(300) + le16(211) + std::string(511, 'x') + le32(1), false, false,
       "at byte 4 (product and version texts too long)"},
      {"odd byte at end", h + good + "x", true, true, "(record header cut short)"},
      {"record cut", h + good + good.substr(0, good.size() - 1), true, true, "(record cut short)"},
      {"name runs past end", h + good + le16(500) + le16(42) + "ab", true, true,
       "(record cut short)"},
      {"name too long", h + good + le16(512) + le16(42) + std::string(600, 'n'), true, true,
       "(host name too long)"},
      {"skip runs past end", h + good + le16(4) + le16(60000) + "gone", true, true,
       "(record cut short)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case reloads the table and clears the status and log, so one case's loaded counts and
    // messages cannot leak into the next.
    resethosttable();
    resethoststatus();
    loadhost();
    clearlog();
    writefile("hostatus", c.contents);
    HostStatus();
    if (c.headerok)
      EXPECT_EQ(hoststatus.statusstart, 777);
    else
      EXPECT_NE(hoststatus.statusstart, 0);
    // Damage after the first record still keeps what was read before it.
    EXPECT_EQ(stats("kestrel").calls, c.kestrel ? 3 : 0);
    std::string all = logdump();
    EXPECT_NE(all.find("(0) HostStatus: " + dir_ + "/hostatus is damaged "), std::string::npos) << all;
    EXPECT_NE(all.find(c.damage + "; read up to there"), std::string::npos) << all;
  }
}

}  // namespace
