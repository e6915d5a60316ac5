// The record of calls: its file format, the back-off rule and the replay
// of a run's notes onto the file as other runs left it.
#include <gtest/gtest.h>

#include "support/hostcalls.h"

TEST(HostCalls, RetryWaitDoublesUpToItsLongest) {
  struct Case { int64_t first, longest; int32_t failures; int64_t wait; };
  const Case cases[] = {
      {300, 7200, 1, 300},  {300, 7200, 2, 600},   {300, 7200, 5, 4800},
      {300, 7200, 6, 7200}, {300, 7200, 60, 7200}, {600, 600, 3, 600},
      {0, 0, 4, 0},         {120, 1800, 2147483647, 1800},
  };
  for (const Case &c : cases) {
    RetryRule r;
    r.first = c.first;
    r.longest = c.longest;
    EXPECT_EQ(retrywait(r, c.failures), c.wait) << c.first << "-" << c.longest << " x" << c.failures;
  }
}

TEST(HostCalls, ParsesTheFileAndSkipsDamage) {
  const std::string data =
      "# neighbour\tlast attempt\n"
      "beta\t1700000000\t1699990000\t3\t1700001800\tcould not connect\n"
      "gamma\t10\t0\t0\t0\n"                         // no reason field
      "bad\tx\t0\t0\t0\treason\n"                    // not a number
      "neg\t1\t2\t-1\t0\tr\n"                        // negative count
      "short\t1\t2\t3\n"                             // too few fields
      "ctl\t1\t1\t1\t1\ta\x1b]0;title\x07 end\n"     // control characters
      "\n"
      "last\t5\t5\t0\t0\tno line end";
  CallRecords r = parsehostcalls(data);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r["beta"].lastattempt, 1700000000);
  EXPECT_EQ(r["beta"].lastsuccess, 1699990000);
  EXPECT_EQ(r["beta"].failures, 3);
  EXPECT_EQ(r["beta"].retry, 1700001800);
  EXPECT_EQ(r["beta"].reason, "could not connect");
  EXPECT_EQ(r["gamma"].reason, "");
  EXPECT_EQ(r["ctl"].reason, "a?]0;title? end");
  EXPECT_EQ(r["last"].reason, "no line end");
}

TEST(HostCalls, FormatIsTheTextWorkedOutByHand) {
  CallRecords r;
  r["beta"] = CallRecord{1700000000, 0, 2, 1700000600, "line\tcut\nhere"};
  EXPECT_EQ(formathostcalls(r),
            "# neighbour\tlast attempt\tlast success\tfailures in a row\tretry after\tlast failure\n"
            "beta\t1700000000\t0\t2\t1700000600\tline?cut?here\n");
  EXPECT_EQ(parsehostcalls(formathostcalls(r))["beta"].reason, "line?cut?here");
}

TEST(HostCalls, NotesReplayOntoAnotherRunsRecords) {
  // Another run recorded gamma and one failure of beta after this run
  // started; this run's notes about beta go on top of that.
  CallRecords disk = parsehostcalls("beta\t100\t50\t1\t400\tbusy\ngamma\t90\t90\t0\t0\t\n");
  RetryRule rule;  // 5 minutes doubling to 2 hours
  std::vector<CallNote> notes;
  CallNote n;
  n.name = "beta";
  n.kind = CallNote::ATTEMPT; n.when = 1000; notes.push_back(n);
  n.kind = CallNote::FAILURE; n.when = 1010; n.reason = "cut"; n.rule = rule; notes.push_back(n);
  applycallnotes(notes, &disk);
  EXPECT_EQ(disk["beta"].lastattempt, 1000);
  EXPECT_EQ(disk["beta"].failures, 2);
  EXPECT_EQ(disk["beta"].retry, 1010 + 600);
  EXPECT_EQ(disk["beta"].reason, "cut");
  EXPECT_EQ(disk["gamma"].lastsuccess, 90);
  n.kind = CallNote::SUCCESS; n.when = 2000;
  applycallnotes({n}, &disk);
  EXPECT_EQ(disk["beta"].failures, 0);
  EXPECT_EQ(disk["beta"].retry, 0);
  EXPECT_EQ(disk["beta"].lastsuccess, 2000);
  EXPECT_EQ(disk["beta"].reason, "cut");  // kept for reference
}
