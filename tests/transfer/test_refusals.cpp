// What a refusal leaves behind: the conversation goes on after "CN", a
// file we asked for and did not keep goes to the failed work or stays
// queued, and a neighbour whose commands are all refused loses the call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failedwork.h"
#include "xferfixture.h"

namespace {

using Wire = std::vector<std::string>;

class Refusals : public XferTest {
 protected:
  void SetUp() override {
    XferTest::SetUp();
    mkdir((pub + "/in").c_str(), 0777);
  }
};

// Commands refused in a row end the call at maxrefused; a command that is
// taken starts the count again; 0 sets no bound.
TEST_F(Refusals, CommandsRefusedInARowEndTheCall) {
  const std::string bad1 = "S /x/a /etc/a bob - D.0";        // outside the grant: SN2
  const std::string bad2 = "R /etc/shadow ~/s bob -";         // outside the grant: RN2
  const std::string bad3 = "Q what is this";                  // no such verb: XN
  const std::string good = "S /x/g ~/in/g bob - D.0";
  struct {
    int maxrefused;
    std::vector<std::string> commands;
    Wire replies;       // our answers, in order
    bool ended;         // the call ended on the bound (no hang-up)
  } cases[] = {
      {3, {bad1, bad2, bad3, "H", "HY"}, {"SN2", "RN2", "XN"}, true},
      {3, {bad1, bad2, good, bad3, bad1, "H", "HY"}, {"SN2", "RN2", "SY", "CY", "XN", "SN2", "HY"},
       false},
      {3, {bad1, bad2, good, bad3, bad1, bad2, bad3}, {"SN2", "RN2", "SY", "CY", "XN", "SN2", "RN2"},
       true},
      {1, {bad3, "H", "HY"}, {"XN"}, true},
      {0, {bad1, bad2, bad3, bad1, bad2, bad3, "H", "HY"},
       {"SN2", "RN2", "XN", "SN2", "RN2", "XN", "HY"}, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.maxrefused);
    SCOPED_TRACE(c.commands.size());
    plugfakepeer();
    resetxfer();
    fflush(logfile);
    ASSERT_EQ(ftruncate(fileno(logfile), 0), 0);
    rewind(logfile);
    settings.maxrefused = static_cast<int16_t>(c.maxrefused);
    for (const std::string &m : c.commands) peer.messages.push_back(m);
    remotefile("data");
    EXPECT_EQ(process(0), 'J');
    Wire replies;
    for (const std::string &w : wire())
      if (w.compare(0, 2, "> ") == 0) replies.push_back(w.substr(2));
    EXPECT_EQ(replies, c.replies);
    std::string line = "(0) rfile: " + std::to_string(c.maxrefused) +
                       " commands of kestrel refused in a row, conversation ended";
    EXPECT_EQ(logged(line), c.ended);
    EXPECT_EQ(wire().back(), "close");
    EXPECT_TRUE(peer.messages.empty() || c.ended) << "every command was read";
    remove((pub + "/in/g").c_str());
  }
}

// A file we asked for that is not kept after its data ("CN"): the line
// goes to the failed work and the next line of the same work file goes.
TEST_F(Refusals, RequestedFileRefusedAfterItsDataGoesToTheFailedWork) {
  settings.maxfilesize = "10";
  const std::string rline = "R /x/big " + pub + "/in/big bob -";
  const std::string sline = "S " + pub + "/out.txt ~/out.txt bob - D.0 0644";
  writefile(pub + "/out.txt", "out");
  std::string work = queuework("C.kestrelA0001", rline + "\n" + sline + "\n");
  remote({"RY 0644", "SY", "CY", "HY"});
  remotefile(std::string(100, 'b'));
  peer.eofresults = {0};
  process(1);
  EXPECT_EQ(wire(), (Wire{"open", "file", "> " + rline, "< RY 0644", "pkt 64", "pkt 36", "pkt eof",
                          "> CN", "file", "> " + sline, "< SY", "data 3", "eof 0", "< CY",
                          "> H", "< HY", "> HY", "close"}));
  EXPECT_FALSE(exists(pub + "/in/big"));
  EXPECT_EQ(listdir(pub + "/in"), std::vector<std::string>{}) << "no copy left";
  std::vector<FailedJob> failed = readfailed("kestrel");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].line, rline);
  EXPECT_EQ(failed[0].reason, "CN: larger than maxfilesize");
  EXPECT_FALSE(exists(work));
  EXPECT_EQ(currentcall.callstats.filesrecv, 0);
  EXPECT_EQ(currentcall.callstats.filessent, 1);
}

// Below the free-space reserve a request is not even sent: it stays
// queued for a later call, and the rest of the work goes.
TEST_F(Refusals, RequestBelowTheReserveIsNotSentAndStaysQueued) {
  settings.keepfree = "1000000G";
  const std::string rline = "R /x/f " + pub + "/in/f bob -";
  std::string work = queuework("C.kestrelA0001", rline + "\n");
  remote({"HY"});
  process(1);
  EXPECT_EQ(wire(), (Wire{"open", "file", "> H", "< HY", "> HY", "close"}));
  EXPECT_EQ(readfile(work), rline + "\n");
  EXPECT_TRUE(readfailed("kestrel").empty());
  EXPECT_TRUE(logged("(0) srfile: the file system of " + pub +
                     "/in/f is below its free-space reserve: job C.kestrelA0001 stays queued"));
}

}  // namespace
