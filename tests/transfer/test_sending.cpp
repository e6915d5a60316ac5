// The calling side sends its queued files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failedwork.h"
#include "xferfixture.h"

namespace {

using Wire = std::vector<std::string>;

class Sending : public XferTest {
 protected:
  std::string spoolcopy;  // the spool data file D.abc of kestrel
  std::string work;

  // A work file with one S line for a spool data file holding data.
  void queuesend(const std::string &data) {
    spoolcopy = spool + "/kestrel/D.abc";
    work = queuework("C.kestrelA0001", "S /home/alice/f.txt ~/f.txt alice -c D.abc\n");
    writefile(spoolcopy, data);
  }
};

const char SLINE[] = "S /home/alice/f.txt ~/f.txt alice -c D.abc";

// The lines of the transfer log (runstate.fsyslog).
std::vector<std::string> transferlog() {
  std::vector<std::string> lines;
  fflush(runstate.fsyslog);
  rewind(runstate.fsyslog);
  char line[512];
  while (fgets(line, sizeof line, runstate.fsyslog) != nullptr) lines.push_back(line);
  return lines;
}

// "YYYY-MM-DD hh:mm:ss " and the figures of a line, as regular expressions.
const std::string STAMP = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
const std::string SECSRATE = "[0-9]+\\.[0-9]{2} s [0-9]+ B/s";

TEST_F(Sending, FilesOfZeroOneAndTwoBlocks) {
  struct {
    size_t size;
    Wire data;  // what travels between "< SY" and "eof 0"
  } cases[] = {
      {0, {}},
      {1, {"data 1"}},
      {64, {"data 64"}},
      {100, {"data 64", "data 36"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.size);
    plugfakepeer();
    resetxfer();
    currentcall.callstats = CallStats();
    std::string data;
    for (size_t i = 0; i < c.size; i++) data += static_cast<char>(i * 7);
    queuesend(data);
    remote({"SY", "CY", "HY"});
    peer.eofresults = {0};
    EXPECT_EQ(process(1), 'J');
    Wire want = {"open", "file", std::string("> ") + SLINE, "< SY"};
    want.insert(want.end(), c.data.begin(), c.data.end());
    Wire tail = {"eof 0", "< CY", "> H", "< HY", "> HY", "close"};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(wire(), want);
    EXPECT_EQ(peer.sentdata, data);
    EXPECT_FALSE(exists(spoolcopy)) << "spool data file deleted after CY";
    EXPECT_FALSE(exists(work)) << "work file deleted once read to its end";
    EXPECT_EQ(currentcall.callstats.filessent, 1);
    // The S line (42 + 1), "H" (2), "HY" (3) and the data.
    EXPECT_EQ(currentcall.callstats.bytessent, static_cast<int32_t>(43 + 2 + 3 + c.size));
    EXPECT_EQ(currentcall.callstats.bytesrecv, 3 + 3 + 3);
  }
}

TEST_F(Sending, ResendAfterEndOfFileSendsEveryByteAgain) {
  std::string data(100, 'x');
  queuesend(data);
  remote({"SY", "CY", "HY"});
  peer.eofresults = {-2, 0};
  process(1);
  Wire want = {"open",    "file",    std::string("> ") + SLINE,
               "< SY",    "data 64", "data 36",
               "eof -2",  "file",    "data 64",
               "data 36", "eof 0",   "< CY",
               "> H",     "< HY",    "> HY",
               "close"};
  EXPECT_EQ(wire(), want);
  EXPECT_TRUE(logged("(0) Remote system asks that the file be resent"));
  // Only the last pass counts.
  EXPECT_EQ(currentcall.callstats.bytessent, 43 + 2 + 3 + 100);
}

TEST_F(Sending, RefusedFileStaysAndConversationGoesOn) {
  settings.options[OPT_SYSLOG] = 1;
  runstate.fsyslog = tmpfile();
  queuesend("data");
  remote({"SN2", "HY"});
  process(1);
  Wire want = {"open", "file", std::string("> ") + SLINE, "< SN2", "> H", "< HY", "> HY",
               "close"};
  EXPECT_EQ(wire(), want);
  EXPECT_TRUE(logged("(0) ssfile: Remote host rejected file ~/f.txt, reason 2"));
  std::vector<std::string> lines = transferlog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      lines[0], STAMP + "kestrel -> C\\.kestrelA0001 alice refused-SN2 0 bytes 0\\.00 s 0 B/s /home/alice/f\\.txt ~/f\\.txt\n"))
      << lines[0];
  EXPECT_TRUE(exists(spoolcopy));
  EXPECT_FALSE(exists(work));
  EXPECT_EQ(currentcall.callstats.filessent, 0);
}

TEST_F(Sending, CNKeepsTheDataFileAndTheJobInTheFailedFile) {
  settings.options[OPT_SYSLOG] = 1;
  runstate.fsyslog = tmpfile();
  queuesend("data");
  remote({"SY", "CN", "HY"});
  peer.eofresults = {0};
  time_t before = time(nullptr);
  process(1);
  // The transfer log tells the truth: refused, not sent; the user's file,
  // not its spool copy.
  std::vector<std::string> lines = transferlog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      lines[0], STAMP + "kestrel -> C\\.kestrelA0001 alice refused-CN 4 bytes " + SECSRATE +
                    " /home/alice/f\\.txt ~/f\\.txt\n"))
      << lines[0];
  EXPECT_FALSE(logged("(2) Transfer completed, ")) << "only for a file that was kept";
  EXPECT_TRUE(logged("(0) seof: Host was unable to save file after transmission"));
  EXPECT_EQ(readfile(spoolcopy), "data") << "our copy is the only one left";
  EXPECT_TRUE(logged("(0) seof: Data file D.abc (kestrel/D.abc) kept"));
  EXPECT_TRUE(logged("(0) Job C.kestrelA0001 not sent (CN): kept in " + spool +
                     "/kestrel/failed"));
  EXPECT_FALSE(exists(work)) << "nothing retries it by itself";
  std::vector<FailedJob> failed = readfailed("kestrel");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].job, "C.kestrelA0001");
  EXPECT_EQ(failed[0].reason, "CN");
  EXPECT_EQ(failed[0].line, SLINE);
  EXPECT_GE(failed[0].when, before);
  EXPECT_LE(failed[0].when, time(nullptr));
  EXPECT_EQ(currentcall.callstats.filessent, 0) << "a refused file is not counted as sent";
}

TEST_F(Sending, InvalidRepliesAbortAndClose) {
  struct {
    std::vector<std::string> msgs;
    Wire tail;  // after the S line
  } cases[] = {
      {{"UN"}, {"< UN", "close"}},
      {{"RCB"}, {"< RCB", "close"}},
      {{"SY", "XY"}, {"< SY", "data 4", "eof 0", "< XY", "close"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.msgs[0]);
    plugfakepeer();
    resetxfer();
    queuesend("data");
    for (auto &m : c.msgs) peer.messages.push_back(m);
    peer.eofresults = {0};
    process(1);
    Wire want = {"open", "file", std::string("> ") + SLINE};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(wire(), want);
    EXPECT_TRUE(logged("(0) Invalid response from remote: " + c.msgs.back()));
    EXPECT_TRUE(logged("(0) process: Aborting connection to kestrel, previous system state = " +
                       std::string(c.msgs.size() == 1 ? "f (offering a file to send)" : "i (ending a file sent)")));
    EXPECT_EQ(xferctx().xferfile, nullptr);
    EXPECT_TRUE(exists(spoolcopy));
  }
}

TEST_F(Sending, SourceFileItselfWithD0IsNotDeleted) {
  std::string src = top + "/f.txt";
  writefile(src, "hello");
  work = queuework("C.kestrelA0002", "S " + src + " ~/f.txt alice - D.0\n");
  remote({"SY", "CY", "HY"});
  peer.eofresults = {0};
  process(1);
  EXPECT_EQ(peer.sentdata, "hello");
  EXPECT_TRUE(exists(src));
  EXPECT_FALSE(exists(work));
}

TEST_F(Sending, LostLineInMidFileKeepsWorkAndSpoolFiles) {
  settings.options[OPT_SYSLOG] = 1;
  runstate.fsyslog = tmpfile();
  queuesend(std::string(200, 'y'));
  // A second line that must be sent by the next call.
  writefile(work, std::string(SLINE) + "\nS /x ~/x alice - D.abd\n");
  remote({"SY"});
  peer.sendbudget = 2;
  process(1);
  Wire want = {"open",    "file",    std::string("> ") + SLINE, "< SY", "data 64",
               "data 64", "lost"};
  EXPECT_EQ(wire(), want);
  EXPECT_TRUE(logged("(0) process: Connection lost to kestrel, previous system state = h (sending a file's data)"));
  EXPECT_TRUE(exists(work));
  EXPECT_TRUE(exists(spoolcopy));
  EXPECT_EQ(xferctx().xferfile, nullptr) << "the file being sent is closed";
  // The transfer log: cut, with the bytes handed to the line.
  std::vector<std::string> lines = transferlog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      lines[0], STAMP + "kestrel -> C\\.kestrelA0001 alice cut [0-9]+ bytes " + SECSRATE +
                    " /home/alice/f\\.txt ~/f\\.txt\n"))
      << lines[0];
  EXPECT_EQ(workfile, nullptr) << "the work file is closed";
}

TEST_F(Sending, NextCallCompletesWorkCutShortByALostLine) {
  std::string data(200, 'y');
  queuesend(data);
  remote({"SY"});
  peer.sendbudget = 1;
  process(1);
  ASSERT_TRUE(exists(work));
  // The next call: the same line again, and this time the whole file.
  plugfakepeer();
  remote({"SY", "CY", "HY"});
  peer.eofresults = {0};
  process(1);
  Wire want = {"open",    "file",    std::string("> ") + SLINE,
               "< SY",    "data 64", "data 64",
               "data 64", "data 8",  "eof 0",
               "< CY",    "> H",     "< HY",
               "> HY",    "close"};
  EXPECT_EQ(wire(), want);
  EXPECT_EQ(peer.sentdata, data);
  EXPECT_FALSE(exists(work));
  EXPECT_FALSE(exists(spoolcopy));
}

TEST_F(Sending, UnopenableSourceAndOtherVerbsAreSkipped) {
  std::string src = top + "/f.txt";
  writefile(src, "ok");
  std::string longline = "S " + std::string(600, 'z') + " x u - D.0";
  work = queuework("C.kestrelA0003", "S /no/such ~/a alice - D.0\n"
                                     "Q what ever\n"
                                     "\n" +
                                         longline + "\nS " + src + " ~/b alice - D.0\n");
  remote({"SY", "CY", "HY"});
  peer.eofresults = {0};
  process(1);
  Wire want = {"open", "file", "file", "file", "file", "> S " + src + " ~/b alice - D.0",
               "< SY", "data 2", "eof 0", "< CY", "> H", "< HY", "> HY", "close"};
  EXPECT_EQ(wire(), want);
  EXPECT_TRUE(logged("(0) ssfile: Cannot open file /no/such (/no/such)."));
  EXPECT_TRUE(logged("(0) newrequest: line of more than 511 characters in " + work +
                     " skipped"));
  EXPECT_FALSE(exists(work));
}

// A file sent for a job: the job, its user and the user's own file name
// (not the spool copy); options=shortlog keeps the old short line.
TEST_F(Sending, TransferLogLine) {
  for (bool shortlog : {false, true}) {
    SCOPED_TRACE(shortlog);
    plugfakepeer();
    resetxfer();
    settings.options[OPT_SYSLOG] = 1;
    settings.options[OPT_SHORTLOG] = shortlog;
    if (runstate.fsyslog) fclose(runstate.fsyslog);
    runstate.fsyslog = tmpfile();
    queuesend(std::string(100, 'x'));
    remote({"SY", "CY", "HY"});
    peer.eofresults = {0};
    process(1);
    std::vector<std::string> lines = transferlog();
    ASSERT_EQ(lines.size(), 1u);
    std::string want = shortlog ? "osprey!~/f\\.txt \\(kestrel/D\\.abc\\) \\([0-9]+/[0-9]+-[0-9][0-9]:[0-9][0-9]:"
                                  "[0-9][0-9]\\) -> 100 / [0-9]+\\.[0-9][0-9] secs\n"
                                : STAMP + "kestrel -> C\\.kestrelA0001 alice sent 100 bytes " + SECSRATE +
                                      " /home/alice/f\\.txt ~/f\\.txt\n";
    EXPECT_TRUE(::testing::internal::RE::FullMatch(lines[0], want)) << lines[0];
    EXPECT_NE(logtext().find("(2) Transfer completed, "), std::string::npos);
  }
  settings.options[OPT_SHORTLOG] = 0;
}

// The work lines the queueing tool writes go out word for word: an S line
// with the source's mode after the spool name, an R line with no spool
// word (a sixth word of an R would be read as a size by some systems).
TEST_F(Sending, QueuedLinesTravelAsWrittenWithModeAndWithoutSpoolWord) {
  std::string sline = "S /home/alice/f.txt ~/f.txt alice -d D.abc 0640";
  std::string rline = "R /pub/remote.txt " + top + "/in/ alice -";
  work = queuework("C.kestrelA0004", sline + "\n" + rline + "\n");
  spoolcopy = spool + "/kestrel/D.abc";
  writefile(spoolcopy, "hi");
  remote({"SY", "CY", "RN2", "HY"});
  peer.eofresults = {0};
  process(1);
  Wire want = {"open", "file", "> " + sline, "< SY", "data 2", "eof 0", "< CY",
               "file", "> " + rline, "< RN2", "> H", "< HY", "> HY", "close"};
  EXPECT_EQ(wire(), want);
  EXPECT_FALSE(exists(spoolcopy));
}

}  // namespace
