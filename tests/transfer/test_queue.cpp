// What becomes of queued work: a temporary refusal keeps its line queued
// for the next call, a permanent one and a line no command can carry go to
// the failed-work file, and the lines done are never sent again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "support/failedwork.h"
#include "xferfixture.h"

namespace {

using Wire = std::vector<std::string>;

const std::string L1 = "S /home/alice/one ~/one alice - D.one";
const std::string L2 = "S /home/alice/two ~/two alice - D.two";
const std::string L3 = "S /home/alice/thr ~/thr alice - D.thr";

class Queue : public XferTest {
 protected:
  std::string work;

  // One work file C.kestrelA0001 with these lines, a data file for each
  // of L1, L2 and L3.
  void queue(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    work = queuework("C.kestrelA0001", text);
    writefile(spool + "/kestrel/D.one", "111");
    writefile(spool + "/kestrel/D.two", "222");
    writefile(spool + "/kestrel/D.thr", "333");
  }
  void freshcall() {
    plugfakepeer();
    resetxfer();
    currentcall.callstats = CallStats();
  }
  // The exchange of one file of 3 bytes that the remote takes.
  static Wire sent(const std::string &line) {
    return {"file", "> " + line, "< SY", "data 3", "eof 0", "< CY"};
  }
  static Wire concat(std::initializer_list<Wire> parts) {
    Wire w;
    for (auto &p : parts) w.insert(w.end(), p.begin(), p.end());
    return w;
  }
  bool have(const std::string &data) { return exists(spool + "/kestrel/" + data); }
};

const Wire HANGUP = {"> H", "< HY", "> HY", "close"};

TEST_F(Queue, TemporaryRefusalsStayQueuedPermanentOnesGoToTheFailedFile) {
  struct {
    const char *reply;
    bool temporary;
  } cases[] = {
      {"SN4", true}, {"SN6", true},  {"SN9", true},  {"SN2", false},
      {"SN7", false}, {"SN8", false}, {"SN", false}, {"SN42", false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.reply);
    freshcall();
    remove(failedpath("kestrel").c_str());
    queue({L1, L2});
    remote({c.reply, "SY", "CY", "HY"});
    peer.eofresults = {0};
    process(1);
    EXPECT_EQ(wire(), concat({{"open", "file", "> " + L1, std::string("< ") + c.reply},
                              sent(L2), HANGUP}));
    EXPECT_EQ(readfile(spool + "/kestrel/D.one"), "111") << "a refused file stays";
    EXPECT_FALSE(have("D.two"));
    EXPECT_EQ(currentcall.callstats.filessent, 1);
    std::vector<FailedJob> failed = readfailed("kestrel");
    if (c.temporary) {
      EXPECT_EQ(readfile(work), L1 + "\n") << "only the refused line stays queued";
      EXPECT_TRUE(failed.empty());
      EXPECT_TRUE(logged("(0) ssfile: ~/one is refused for now: job C.kestrelA0001 stays "
                         "queued for a later call"));
    } else {
      EXPECT_FALSE(exists(work));
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].job, "C.kestrelA0001");
      EXPECT_EQ(failed[0].reason, c.reply);
      EXPECT_EQ(failed[0].line, L1);
    }
  }
}

// A request refused for good ("RN2") goes to the failed work; one refused
// for now ("RN9": too many transfers at the far end) stays queued.  No
// copy is left either way.
TEST_F(Queue, RefusedRequestGoesToTheFailedFileUnlessRefusedForNow) {
  for (const char *reply : {"RN2", "RN9"}) {
    SCOPED_TRACE(reply);
    freshcall();
    remove(failedpath("kestrel").c_str());
    bool temporary = reply[2] == '9';
    const std::string R = "R /pub/secret " + pub + "/secret alice -";
    work = queuework("C.kestrelN0002", R + "\n");
    remote({reply, "HY"});
    process(1);
    EXPECT_EQ(wire(), concat({{"open", "file", "> " + R, std::string("< ") + reply}, HANGUP}));
    EXPECT_FALSE(exists(pub + "/secret"));
    std::vector<FailedJob> failed = readfailed("kestrel");
    if (temporary) {
      EXPECT_EQ(readfile(work), R + "\n");
      EXPECT_TRUE(failed.empty());
      EXPECT_TRUE(logged("(0) srfile: /pub/secret is refused for now: job C.kestrelN0002 stays queued for "
                         "a later call"));
    } else {
      EXPECT_FALSE(exists(work));
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].job, "C.kestrelN0002");
      EXPECT_EQ(failed[0].reason, "RN2");
      EXPECT_EQ(failed[0].line, R);
    }
    remove(work.c_str());
  }
}

TEST_F(Queue, KeptJobIsNotOfferedTwiceInOneCallAndGoesOnTheNext) {
  queue({L1});
  // We offer L1 (refused for now), ask to hang up; the remote has work,
  // then asks to hang up itself: we must not offer L1 again.
  remote({"SN4", "HN", "H", "HY"});
  process(1);
  EXPECT_EQ(wire(), (Wire{"open", "file", "> " + L1, "< SN4", "> H", "< HN", "< H", "> HY",
                          "< HY", "close"}));
  EXPECT_EQ(readfile(work), L1 + "\n");
  // The next call sends it.
  freshcall();
  remote({"SY", "CY", "HY"});
  peer.eofresults = {0};
  process(1);
  EXPECT_EQ(wire(), concat({{"open"}, sent(L1), HANGUP}));
  EXPECT_FALSE(exists(work));
  EXPECT_FALSE(have("D.one"));
}

TEST_F(Queue, LinesDoneAreNotSentAgainAfterALostLine) {
  queue({L1, L2, L3});
  struct utimbuf old = {1000000000, 1000000000};
  ASSERT_EQ(utime(work.c_str(), &old), 0);
  // L1 refused for now, L2 sent, the line lost in the middle of L3.
  remote({"SN4", "SY", "CY", "SY"});
  peer.eofresults = {0};
  peer.sendbudget = 1;
  process(1);
  EXPECT_EQ(wire(), concat({{"open", "file", "> " + L1, "< SN4"}, sent(L2),
                            {"file", "> " + L3, "< SY", "lost"}}));
  EXPECT_EQ(readfile(work), L1 + "\n" + L3 + "\n");
  struct stat st;
  ASSERT_EQ(stat(work.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000) << "the job keeps its place in the queue";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(listdir(spool + "/kestrel/C"), std::vector<std::string>{"C.kestrelA0001"});
  EXPECT_FALSE(have("D.two"));
  // The next call: the two lines left, nothing else.
  freshcall();
  remote({"SY", "CY", "SY", "CY", "HY"});
  peer.eofresults = {0, 0};
  process(1);
  EXPECT_EQ(wire(), concat({{"open"}, sent(L1), sent(L3), HANGUP}));
  EXPECT_FALSE(exists(work));
  EXPECT_FALSE(have("D.one"));
  EXPECT_FALSE(have("D.thr"));
}

TEST_F(Queue, LinesNoCommandCanCarryGoToTheFailedFileAndTheRestGoesThrough) {
  // Every field within its limit, 277 characters: longer than the 255 a
  // command message may have.
  std::string n79(79, 'n');
  std::string legal = "S /" + n79.substr(1) + " ~/" + n79.substr(2) + " " +
                      std::string(19, 'u') + " -" + std::string(14, 'o') + " D." +
                      n79.substr(2);
  ASSERT_EQ(legal.size(), 277u);
  std::string huge = "S " + std::string(600, 'z') + " x u - D.0";
  std::string field = "S " + std::string(80, 'f') + " x u - D.0";
  queue({legal, huge, field, "Q what ever", "", "  ", L2});
  remote({"SY", "CY", "HY"});
  peer.eofresults = {0};
  process(1);
  EXPECT_EQ(wire(), concat({{"open", "file", "file", "file"}, sent(L2), HANGUP}));
  EXPECT_FALSE(exists(work));
  std::vector<FailedJob> failed = readfailed("kestrel");
  ASSERT_EQ(failed.size(), 4u);
  EXPECT_EQ(failed[0].line, legal);
  EXPECT_EQ(failed[0].reason, "line longer than a command may be");
  EXPECT_EQ(failed[1].line, huge);
  EXPECT_EQ(failed[1].reason, "line longer than a command may be");
  EXPECT_EQ(failed[2].line, field);
  EXPECT_EQ(failed[2].reason, "over-long field");
  EXPECT_EQ(failed[3].line, "Q what ever");
  EXPECT_EQ(failed[3].reason, "unknown verb");
  for (const FailedJob &f : failed) EXPECT_EQ(f.job, "C.kestrelA0001");
  EXPECT_TRUE(logged("(0) newrequest: line of 277 characters in " + work +
                     " is longer than a command may be (255), skipped"));
  EXPECT_TRUE(logged("(0) newrequest: line of more than 511 characters in " + work + " skipped"));
}

TEST_F(Queue, LineStaysQueuedWhenTheFailedFileCannotBeWritten) {
  queue({L1});
  // Something in the way of the failed-work file.
  mkdir(failedpath("kestrel").c_str(), 0700);
  remote({"SN2", "HY"});
  process(1);
  EXPECT_EQ(readfile(work), L1 + "\n");
  EXPECT_TRUE(logged("(0) workledger: cannot write " + failedpath("kestrel") +
                     " (Is a directory); job C.kestrelA0001 stays queued"));
}

// A kill may come at any moment: whenever a message goes or comes, every
// line in a work file on disk has its data file, and a requested file's
// line is gone from the work file before "CY" tells the remote the file
// is ours.
TEST_F(Queue, EveryLineOnDiskHasItsDataAtEveryMoment) {
  const std::string R = "R /pub/got " + pub + "/got alice -";
  struct {
    const char *name;
    std::vector<std::string> lines;
  } cases[] = {
      {"one file per job", {L1}},
      {"several files, a request among them", {L1, R, L2, L3}},
      {"a refusal for now, then more", {L1, L2, L3}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    freshcall();
    queue(c.lines);
    bool refusal = std::string(c.name).find("refusal") != std::string::npos;
    for (const std::string &l : c.lines) {
      if (l[0] == 'R') {
        remote({"RY"});
        remotefile("fetched");
      } else if (refusal && l == L2) {
        remote({"SN4"});
      } else {
        remote({"SY", "CY"});
        peer.eofresults.push_back(0);
      }
    }
    remote({"HY"});
    int checks = 0;
    peer.onmessage = [&](const std::string &entry) {
      checks++;
      std::string text = exists(work) ? readfile(work) : "";
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::string data = line.substr(line.rfind(' ') + 1);
        if (line[0] == 'S') {
          EXPECT_TRUE(have(data)) << "at " << entry << ": " << line;
        }
        if (entry == "> CY") {
          EXPECT_NE(line, R) << "the request is still queued at CY";
        }
      }
    };
    process(1);
    EXPECT_GT(checks, 4);
    EXPECT_EQ(wire().back(), "close");
    if (refusal) {
      EXPECT_EQ(readfile(work), L2 + "\n");
      EXPECT_TRUE(have("D.two"));
    } else {
      EXPECT_FALSE(exists(work));
    }
    for (const std::string &l : c.lines)
      if (l[0] == 'S' && !(refusal && l == L2)) {
        EXPECT_FALSE(have(l.substr(l.rfind(' ') + 1))) << l;
      }
    if (c.lines.size() > 1 && !refusal) {
      EXPECT_EQ(readfile(pub + "/got"), "fetched");
    }
    remove(work.c_str());
  }
}

}  // namespace
