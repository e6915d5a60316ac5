/*
 * Tests the end-of-call statistics and the host status file. Each test runs in the fixture's
 * directory with a fixed clock and two hosts, kestrel and hawk. dcstats logs the current call and
 * adds its counters to the called host's record. writestatus merges those records into "hostatus",
 * and HostStatus reads that file back. The file checks compare whole byte images built with the
 * little-endian helpers, so any change to field order, width or header breaks them.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "connect/currentcall.h"
#include "proto/protocol.h"
#include "support/hostatus.h"
#include "support/hostfixture.h"
#include "transfer/dcpstats.h"

namespace {

// Stands in for the clock so that a call connected at 1000000 has lasted exactly 125 seconds
// (2:05). It fills *t as time() does when given a pointer.
time_t fixednow(time_t *t) {
  const time_t now = 1000125;
  if (t != nullptr) *t = now;
  return now;
}

// Builds the two bytes of v, low byte first, as the status file stores them. le32 is the low half
// followed by the high half, so le32(0x01020304) gives bytes 04 03 02 01.
std::string le16(unsigned v) { return std::string{char(v & 0xff), char(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

class DcpStatsTest : public HostFixture {
 protected:
  void SetUp() override {
    // The host table, status and statistics are globals. They are reset before the clock is
    // swapped, so no earlier test's counters or hook leak in.
    HostFixture::SetUp();
    resethoststatus();
    resetdcpstats();
    dcstatsclock = fixednow;
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    // The status file is read and written by relative name, so the test works inside the fixture's
    // directory. TearDown changes back.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // systems lists kestrel before hawk. The written file still puts hawk first, as
    // WritesTheExactFileAndClearsTheRecords expects.
    writefile("systems", "kestrel\nhawk\n");
    writefile("hostpath", "falcon kestrel\n");
    loadhost();
    clearlog();
  }
  void TearDown() override {
    // Returns to the saved directory first, so the base teardown and later tests do not run inside
    // this test's directory.
    EXPECT_EQ(chdir(cwd_), 0);
    resetdcpstats();
    resethoststatus();
    HostFixture::TearDown();
  }
  void callfrom(const char *name) {
    // dcstats needs both the host pointer and the remote name. OtherNameAddsNothing shows that a
    // name differing from the host's, even only in case, adds nothing.
    currentcall.hostp = findhost(name);
    std::strcpy(currentcall.remotename, name);
  }
  // Lists the directory's entries, hidden ones skipped and sorted, so a test can check that a
  // write leaves no stray temporary file beside hostatus.
  std::vector<std::string> files() {
    std::vector<std::string> v;
    DIR *d = opendir(dir_.c_str());
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') v.push_back(e->d_name);
    closedir(d);
    std::sort(v.begin(), v.end());
    return v;
  }
  // Holds the directory to return to in TearDown.
  char cwd_[4096];
};

TEST_F(DcpStatsTest, ReportsTheCallAndAddsItToTheHost) {
  callfrom("kestrel");
  CallStats &host = *findhost("kestrel")->stats;
  // The host record before the call. The call's counters are added to it: calls 3+1=4, conntime
  // 100+125=225, files 1+2 and 1+3, bytes 10+1000 and 10+500, errors 1+4=5, packets 9+60=69. For
  // answered and connected the later value is kept.
  host = CallStats{50, 2000000, 3, 100, 1, 1, 10, 10, 1, 9, 0};
  currentcall.callstats = CallStats{0, 1000000, 1, 0, 2, 3, 1000, 500, 4, 60, 0};
  dcstats();
  // The connection time is filled in from the clock: 1000125 - 1000000 = 125. The rate line uses
  // 1500 bytes / 125 s = 12.
  EXPECT_EQ(currentcall.callstats.conntime, 125);
  EXPECT_EQ(loglines(), (std::vector<std::string>{
      "(0) 2 files sent, 3 files received, 1000 bytes sent, 500 bytes received",
      "(0) 60 packets transferred, 4 errors, connection time 2:05, 12 bytes/second"}));
  EXPECT_EQ(host.answered, 50);          // the later of the two
  EXPECT_EQ(host.connected, 2000000);
  EXPECT_EQ(host.calls, 4);
  EXPECT_EQ(host.conntime, 225);
  EXPECT_EQ(host.filessent, 3);
  EXPECT_EQ(host.filesrecv, 4);
  EXPECT_EQ(host.bytessent, 1010);
  EXPECT_EQ(host.bytesrecv, 510);
  EXPECT_EQ(host.errors, 5);
  EXPECT_EQ(host.packets, 69);

  currentcall.callstats = CallStats{3000000, 3000000, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  // 1000125 - 3000000 = -1999875 seconds, which truncated division prints as -33331 minutes and
  // -15 seconds.
  dcstats();  // connected in the future: no rate, negative time
  EXPECT_EQ(host.connected, 3000000);
  EXPECT_EQ(host.answered, 3000000);
  EXPECT_TRUE(logged("(0) 0 packets transferred, 0 errors, connection time -33331:-15, 0 bytes/second"))
      << logdump();
}

// A stream protocol (t, e) sends no packets: the line says so instead of
// counting 0 of them; g keeps its count.
TEST_F(DcpStatsTest, StreamProtocolsShowNoPacketCount) {
  struct Case {
    char letter;
    const char *line;
  } cases[] = {
      {'t', "(0) t protocol (a stream, no packets), 0 errors, connection time 2:05, 12 bytes/second"},
      {'e', "(0) e protocol (a stream, no packets), 0 errors, connection time 2:05, 12 bytes/second"},
      {'g', "(0) 0 packets transferred, 0 errors, connection time 2:05, 12 bytes/second"},
  };
  // curproto is global, so its letter is saved and restored after the loop.
  char saved = curproto.letter;
  for (const Case &c : cases) {
    callfrom("kestrel");
    curproto.letter = c.letter;
    currentcall.callstats = CallStats{0, 1000000, 1, 0, 2, 3, 1000, 500, 0, 0, 0};
    dcstats();
    EXPECT_TRUE(logged(c.line)) << logdump();
  }
  curproto.letter = saved;
}

TEST_F(DcpStatsTest, ConnectionNeverMadeIsStillCounted) {
  // hawk's call never connected (connected stays 0). Only the "Unable to print" line is logged,
  // but calls and errors are still added to the host.
  callfrom("hawk");
  currentcall.callstats.calls = 1;
  currentcall.callstats.errors = 2;
  dcstats();
  EXPECT_EQ(loglines(), std::vector<std::string>{"(0) Unable to print information for host hawk (hawk)"});
  EXPECT_EQ(findhost("hawk")->stats->calls, 1);
  EXPECT_EQ(findhost("hawk")->stats->errors, 2);
}

TEST_F(DcpStatsTest, OtherNameAddsNothing) {
  currentcall.hostp = findhost("kestrel");
  std::strcpy(currentcall.remotename, "Kestrel");
  currentcall.callstats = CallStats{0, 1000000, 1, 0, 2, 3, 1000, 500, 4, 60, 0};
  dcstats();
  EXPECT_TRUE(loglines().empty());
  EXPECT_EQ(findhost("kestrel")->stats->calls, 0);
}

TEST_F(DcpStatsTest, NoCurrentHostIsAFailureExit) {
  // The death test re-runs the test binary in the child instead of forking the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(dcstats(), ::testing::ExitedWithCode(69), "dcstats: host structure pointer is NULL");
}

TEST_F(DcpStatsTest, WritesTheExactFileAndClearsTheRecords) {
  hoststatus.statusstart = 0x12345678;
  HostEntry *hawk = findhost("hawk");
  // The host's own status replaces the 99 stored in its statistics. In the file it appears as 12
  // in hawk's record.
  hawk->status = HOST_DONE;
  hawk->stats->calls = 3;
  hawk->stats->bytessent = 0x01020304;
  hawk->stats->status = 99;  // replaced by the host's status
  writestatus();
  // The header holds the lengths 8 and 3, the two strings and the 32-bit start time. Each record
  // holds the name length, a 16-bit 42, the name, ten 32-bit counters and a 16-bit status.
  // kestrel's untouched record is therefore 40 zero bytes followed by status 5.
  const std::string want = le16(8) + le16(3) + "Velkpost" + "1.0" + le32(0x12345678) +
                           le16(4) + le16(42) + "hawk" + le32(0) + le32(0) + le32(3) + le32(0) +
                           le32(0) + le32(0) + le32(0x01020304) + le32(0) + le32(0) + le32(0) +
                           le16(12) +
                           le16(7) + le16(42) + "kestrel" + std::string(40, '\0') + le16(5);
  EXPECT_EQ(readfile("hostatus"), want);
  // Writing clears the in-memory counters but keeps the host status, so a later write does not add
  // the same call again.
  EXPECT_EQ(hawk->stats->calls, 0);
  EXPECT_EQ(hawk->stats->status, 0);
  EXPECT_EQ(hawk->status, HOST_DONE);
  EXPECT_EQ(files(), (std::vector<std::string>{"hostatus", "hostpath", "systems"}));
}

// The status file is the spool owner's alone whatever the umask, also
// when it replaces one that others could read.
TEST_F(DcpStatsTest, FileIsPrivateWhateverTheUmask) {
  // With mask 0 a mode taken from the umask would leave 0644. The existing 0644 file checks that a
  // replaced file does not keep its old mode.
  for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
    SCOPED_TRACE(mask);
    writefile("hostatus", "");
    ASSERT_EQ(chmod("hostatus", 0644), 0);
    mode_t old = umask(mask);
    writestatus();
    umask(old);
    struct stat st;
    ASSERT_EQ(stat("hostatus", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST_F(DcpStatsTest, StatusSurvivesRunsAndDroppedHostsGo) {
  // wren is present only in the first two runs. Its record must vanish once systems drops it in
  // run 2.
  writefile("systems", "kestrel\nhawk\nwren\n");
  resethosttable();
  loadhost();
  HostStatus();
  int32_t start = hoststatus.statusstart;
  for (int run = 0; run < 3; run++) {
    SCOPED_TRACE(run);
    if (run > 0) {
      if (run == 2) writefile("systems", "kestrel\nhawk\n");
      resethosttable();
      resethoststatus();
      loadhost();
      HostStatus();
    }
    EXPECT_EQ(hoststatus.statusstart, start);
    // Each run reloads the hosts and reads the file back, so kestrel's call count equals the
    // number of earlier runs.
    EXPECT_EQ(findhost("kestrel")->stats->calls, run);
    callfrom("kestrel");
    currentcall.callstats = CallStats();
    currentcall.callstats.calls = 1;
    currentcall.callstats.connected = 1000000;
    dcstats();
    findhost("kestrel")->status = HOST_WRONGTIME;
    writestatus();
    // The host table is rebuilt at the top of the next run, so the old pointer is cleared rather
    // than left dangling.
    currentcall.hostp = nullptr;
  }
  std::string file = readfile("hostatus");
  EXPECT_EQ(file.find("wren"), std::string::npos);
  EXPECT_NE(file.find("kestrel"), std::string::npos);
  resethosttable();
  resethoststatus();
  HostStatus();
  EXPECT_EQ(findhost("kestrel")->stats->calls, 3);
  EXPECT_EQ(findhost("kestrel")->status, HOST_WRONGTIME);
}

// The file on disk as a hand-built image: header, then records.
std::string statusfile(uint32_t start, const std::string &records) {
  return le16(8) + le16(3) + "Velkpost" + "1.0" + le32(start) + records;
}
// A record with the fields this test sets (answered, connected, calls,
// conntime, files and bytes both ways, errors, packets, status).
std::string record(const std::string &name, uint32_t connected, uint32_t calls, uint32_t bytessent,
                   unsigned status, uint32_t conntime = 0) {
  // Same layout as the records in WritesTheExactFileAndClearsTheRecords. The answered time and the
  // unset counters are written as zero.
  return le16(static_cast<unsigned>(name.size())) + le16(42) + name + le32(0) + le32(connected) +
         le32(calls) + le32(conntime) + le32(0) + le32(0) + le32(bytessent) + le32(0) + le32(0) +
         le32(0) + le16(status);
}

// Another run wrote the file between our start and our end: our call is
// added to its figures instead of overwriting them.  The later connection
// time wins; the status is ours where this run changed it and the file's
// where it did not; the statistics start time is the file's.
TEST_F(DcpStatsTest, WriterAddsThisRunsCallsToWhatTheFileHoldsNow) {
  // The file as loaded: kestrel has 2 calls and 40 bytes.
  writefile("hostatus", statusfile(0x01000000, record("hawk", 500, 1, 10, 5) +
                                                    record("kestrel", 1000, 2, 40, 12)));
  HostStatus();
  callfrom("kestrel");
  currentcall.callstats = CallStats{0, 1000000, 1, 0, 0, 0, 7, 0, 0, 0, 0};
  // This run adds 1 call, 7 bytes sent and 125 seconds to kestrel.
  dcstats();  // 125 seconds of connection
  findhost("kestrel")->status = HOST_WRONGNAME;
  // Meanwhile: another run called both hosts and wrote the file.
  writefile("hostatus", statusfile(0x01000000, record("hawk", 2500, 9, 90, 8) +
                                                    record("kestrel", 3000000, 4, 100, 12)));
  // The file is reread at write time, so kestrel becomes 4+1=5 calls and 100+7=107 bytes.
  // connected stays 3000000 because it is later than 1000000, and the status is 13 because this
  // run set it.
  writestatus();
  EXPECT_EQ(readfile("hostatus"),
            statusfile(0x01000000, record("hawk", 2500, 9, 90, 8) +  // untouched here: the file's
                                       record("kestrel", 3000000, 5, 107, 13, 125)));
  // A second write in the same run adds nothing twice.
  writestatus();
  EXPECT_EQ(readfile("hostatus"),
            statusfile(0x01000000, record("hawk", 2500, 9, 90, 8) +
                                       record("kestrel", 3000000, 5, 107, 13, 125)));
}

// Runs in real processes, each loading the file, adding one call and
// writing it back, many times and at once: no call is lost.
TEST_F(DcpStatsTest, ConcurrentRunsLoseNoCall) {
  // 3 processes times 30 rounds gives 90 calls, 90 files and 900 bytes expected in the final file.
  const int procs = 3, rounds = 30;
  std::vector<pid_t> kids;
  for (int k = 0; k < procs; k++) {
    pid_t pid = fork();
    if (pid == 0) {
      // Children log nothing, so their output never mixes into the parent's captured log.
      logstate.stream = nullptr;
      logstate.debuglevel = -1;
      for (int r = 0; r < rounds; r++) {
        resethosttable();
        resethoststatus();
        loadhost();
        HostStatus();
        callfrom("kestrel");
        currentcall.callstats = CallStats{0, 1000000, 1, 0, 1, 0, 10, 0, 0, 0, 0};
        dcstats();
        findhost("kestrel")->status = HOST_DONE;
        writestatus();
      }
      // _exit leaves without running the parent's test framework teardown in the child.
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  resethosttable();
  resethoststatus();
  loadhost();
  HostStatus();
  EXPECT_EQ(findhost("kestrel")->stats->calls, procs * rounds);
  EXPECT_EQ(findhost("kestrel")->stats->filessent, procs * rounds);
  EXPECT_EQ(findhost("kestrel")->stats->bytessent, 10 * procs * rounds);
  EXPECT_EQ(findhost("kestrel")->status, HOST_DONE);
}

TEST_F(DcpStatsTest, FailedReplaceKeepsNoHalfFile) {
  // A directory named hostatus makes the replace fail. The test then expects no leftover temporary
  // file and a log line naming hostatus.
  ASSERT_EQ(mkdir("hostatus", 0755), 0);
  writefile("hostatus/keep", "x");
  writestatus();
  EXPECT_EQ(files(), (std::vector<std::string>{"hostatus", "hostpath", "systems"}));
  std::string all = logdump();
  EXPECT_NE(all.find(") hostatus: "), std::string::npos) << all;
}

}  // namespace
