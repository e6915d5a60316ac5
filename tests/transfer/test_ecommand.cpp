// The E command: a queued execution with one input goes as one command to
// a peer that agreed on it, and a received one becomes the execution file
// the two transfers would have left.  Lines and files are checked against
// texts written out by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "exec/execute.h"
#include "support/failedwork.h"
#include "transfer/ecommand.h"
#include "xferfixture.h"

namespace {

// Sets up the feature bits as if negotiated. A zero mask means the peer sent none at all (the "old
// peer" case), and the bits in use are those both sides have. In these tests, bit 04 allows the E
// command and bit 01 adds a size to S lines.
void agree(unsigned mask) {
  currentcall.features = CallFeatures();
  currentcall.features.peersentmask = mask != 0;
  currentcall.features.peermask = mask;
  currentcall.features.mask = mask & OURFEATURES;
}

// Tells whether any wire entry equals the given one exactly.
bool has(const std::vector<std::string> &w, const std::string &entry) {
  for (const std::string &e : w)
    if (e == entry) return true;
  return false;
}

// --- The line itself --------------------------------------------------

TEST(ECommandLine, ReadsTheWordsOfAHandWrittenLine) {
  EOffer o;
  std::string why;
  // The words after the mode are the notify address, the size and then the command with its
  // arguments.
  ASSERT_TRUE(parseecommand("E D.kestrelA0001 D.kestrelA0001 bob -CZR D.kestrelA0001 0644 "
                            "bob@example.org 0x1f rmail carol dave",
                            &o, &why))
      << why;
  EXPECT_EQ(o.cmd.verb, 'E');
  EXPECT_STREQ(o.cmd.tofile, "D.kestrelA0001");
  EXPECT_STREQ(o.cmd.user, "bob");
  EXPECT_STREQ(o.cmd.options, "-CZR");
  EXPECT_EQ(o.mode, 0644);
  EXPECT_EQ(o.notify, "bob@example.org");
  // The size is read as hexadecimal with its 0x prefix: 0x1f is 31.
  EXPECT_EQ(o.size, 31u);
  EXPECT_EQ(o.command, (std::vector<std::string>{"rmail", "carol", "dave"}));
  ExecJob job = ecommandjob(o, "kestrel");
  EXPECT_EQ(job.requester, "bob@example.org");
  // With Z in the options, as here, the job notifies on failure; with N, in the second line below,
  // it never notifies.
  EXPECT_EQ(job.notify, Notify::failure);
  EXPECT_EQ(job.input, "D.kestrelA0001");
  ASSERT_EQ(job.files.size(), 1u);
  EXPECT_EQ(job.files[0].spool, "D.kestrelA0001");
  std::string text = writexfile(job, &why);
  for (const char *line : {"U bob kestrel\n", "F D.kestrelA0001\n", "I D.kestrelA0001\n",
                           "R bob@example.org\n", "C rmail carol dave\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
  // The execution file's name is the data file's name with the D. prefix turned into X.
  EXPECT_EQ(ecommandxname("D.kestrelA0001"), "X.kestrelA0001");

  // Decimal size, "" and "dummy" as nobody, N and e.
  ASSERT_TRUE(parseecommand("E a D.x u -Ne D.x 0600 dummy 12 rnews", &o, &why));
  EXPECT_EQ(o.size, 12u);
  EXPECT_EQ(o.notify, "");
  job = ecommandjob(o, "kestrel");
  EXPECT_EQ(job.notify, Notify::never);
  EXPECT_TRUE(job.shell);
  EXPECT_EQ(job.requester, "");

  const char *bad[] = {
      "E a D.x u - D.x 0600 \"\" 12",          // no command
      "E a D.x u - D.x 0600 \"\" twelve cat",  // no size
      "E a D.x u - D.x",                       // short
      "S a D.x u - D.x 0600 \"\" 12 cat",      // not E
  };
  // Each line lacks a command, a numeric size or enough words, or has the wrong verb, so parsing
  // must fail.
  for (const char *line : bad) EXPECT_FALSE(parseecommand(line, &o, &why)) << line;
}

TEST(ECommandLine, WrittenForAJobThatFitsAndOnlyForOne) {
  ExecJob job;
  job.command = {"rmail", "carol"};
  job.user = "alice";
  job.system = "osprey";
  job.files = {{"D.ospreyA0001", ""}};
  job.input = "D.ospreyA0001";
  XferCommand data;
  ASSERT_EQ(splitxfercmd("S D.ospreyA0001 D.ospreyA0001 alice - D.ospreyA0001 0666", &data),
            SplitResult::ok);
  // The job fits: exactly one data file, used as standard input, with no name, output, status
  // file, returned input or mail on success, and it belongs to the same system.
  EXPECT_TRUE(ecommandfits(job, "D.ospreyA0001", "osprey"));
  // With false the size is written in hex (4096 is 0x1000) and an empty notify address as "". With
  // true below it is written in decimal and the requester is added with R.
  EXPECT_EQ(formatecommand(data, "0666", job, 4096, false, 255),
            "E D.ospreyA0001 D.ospreyA0001 alice -CZ D.ospreyA0001 0666 \"\" 0x1000 rmail carol");
  ExecJob r = job;
  r.requester = "alice@osprey.example";
  r.notify = Notify::never;
  EXPECT_EQ(formatecommand(data, "0666", r, 10, true, 255),
            "E D.ospreyA0001 D.ospreyA0001 alice -CNR D.ospreyA0001 0666 alice@osprey.example 10 "
            "rmail carol");
  // The last argument caps the line's length. The E line is longer than 40, so nothing is
  // formatted and the caller must fall back to separate files.
  EXPECT_EQ(formatecommand(data, "0666", job, 10, false, 40), "");

  struct {
    const char *name;
    void (*change)(ExecJob *);
  } misfits[] = {
      {"two data files", [](ExecJob *j) { j->files.push_back({"D.ospreyA0002", ""}); }},
      {"file with a name", [](ExecJob *j) { j->files[0].name = "letter"; }},
      {"no standard input", [](ExecJob *j) { j->input.clear(); }},
      {"an output", [](ExecJob *j) { j->output = "/tmp/out"; }},
      {"a status file", [](ExecJob *j) { j->statusfile = "status"; }},
      {"input returned", [](ExecJob *j) { j->returninput = true; }},
      {"mail on success", [](ExecJob *j) { j->notify = Notify::always; }},
      {"another system's job", [](ExecJob *j) { j->system = "heron"; }},
  };
  // Each misfit changes one property of a fitting job, so a rejection can be traced to that
  // property alone.
  for (const auto &m : misfits) {
    ExecJob j = job;
    m.change(&j);
    EXPECT_FALSE(ecommandfits(j, "D.ospreyA0001", "osprey")) << m.name;
  }
}

// --- Through the conversation ----------------------------------------

const char DATALINE[] = "S D.ospreyA0001 D.ospreyA0001 alice - D.ospreyA0001 0666";
const char XLINE[] = "S D.ospreyA0002 X.ospreyA0002 alice - D.ospreyA0002 0666";
// The execution file that matches the two S lines. ELINE's size 0xb is the 11 bytes of "hello
// carol".
const char XTEXT[] = "U alice osprey\nF D.ospreyA0001\nI D.ospreyA0001\nC rmail carol\n";
const char ELINE[] =
    "E D.ospreyA0001 D.ospreyA0001 alice -CZ D.ospreyA0001 0666 \"\" 0xb rmail carol";

// The stored path of a spool file of kestrel's, its directory made.
std::string spoolfile(const std::string &spool, const char *name) {
  // importpath maps the spool name to the path it is stored under for kestrel. Its directory is
  // created with mkdir -p so the test can write the file there.
  char p[LOCALNAME_MAX + 1];
  EXPECT_TRUE(importpath(p, name, "kestrel"));
  std::string path = spool + "/" + p;
  std::string mk = "mkdir -p \"$(dirname '" + path + "')\"";
  EXPECT_EQ(system(mk.c_str()), 0);
  return path;
}

class ECommand : public XferTest {
 protected:
  std::string work, data, xdata;
  void queuejob(const std::string &xtext) {
    // The work file queues the data file's S line before the execution file's. The E command is
    // meant to merge these two lines.
    work = queuework("C.kestrelA0002", std::string(DATALINE) + "\n" + XLINE + "\n");
    data = spoolfile(spool, "D.ospreyA0001");
    xdata = spoolfile(spool, "D.ospreyA0002");
    writefile(data, "hello carol");
    writefile(xdata, xtext);
  }
};

TEST_F(ECommand, SenderJoinsDataAndExecutionFileWhenThePeerHasTheBit) {
  // With bit 04 both lines go as one E command. A single EY/CY exchange and one end-of-file then
  // retire the work and both spool files.
  agree(07);
  queuejob(XTEXT);
  remote({"EY", "CY", "HY"});
  peer.eofresults = {0};
  process(1);
  EXPECT_TRUE(has(wire(), std::string("> ") + ELINE));
  EXPECT_EQ(peer.sentdata, "hello carol");
  EXPECT_FALSE(exists(work));
  EXPECT_FALSE(exists(data));
  EXPECT_FALSE(exists(xdata));
}

TEST_F(ECommand, SenderSendsTwoFilesOtherwise) {
  const struct {
    const char *name;
    unsigned mask;
    std::string xtext;
  } cases[] = {
      {"peer without 04", 03, XTEXT},
      {"old peer", 0, XTEXT},
      {"two data files", 07, "U alice osprey\nF D.ospreyA0001\nF D.ospreyA0009\nI D.ospreyA0001\nC rmail carol\n"},
      {"input returned", 07, std::string(XTEXT) + "B\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    plugfakepeer();
    resetxfer();
    agree(c.mask);
    queuejob(c.xtext);
    // Two separate transfers need two SY/CY pairs and two end-of-file results.
    remote({"SY", "CY", "SY", "CY", "HY"});
    peer.eofresults = {0, 0};
    process(1);
    std::string first = std::string("> ") + DATALINE, second = std::string("> ") + XLINE;
    bool sized = (c.mask & 01) != 0;
    // With bit 01 each S line carries "" and its size in hex: the data's 11 bytes are 0xb, and the
    // execution file's size comes from its text.
    if (sized) first += " \"\" 0xb", second += " \"\" 0x" + [&] {
      char b[16];
      snprintf(b, sizeof b, "%zx", c.xtext.size());
      return std::string(b);
    }();
    EXPECT_TRUE(has(wire(), first)) << first;
    EXPECT_TRUE(has(wire(), second)) << second;
    // Both files go out in order, data first, with their contents concatenated on the fake peer.
    EXPECT_EQ(peer.sentdata, "hello carol" + c.xtext);
    EXPECT_FALSE(exists(work));
  }
}

// EN2 fails both lines (two records), and keeps their data files; EN4
// keeps both lines queued; EN8 retires both and removes their data.
TEST_F(ECommand, RefusalsTakeBothLines) {
  agree(07);
  queuejob(XTEXT);
  remote({"EN2", "HY"});
  process(1);
  EXPECT_EQ(peer.sentdata, "");
  std::vector<FailedJob> failed = readfailed("kestrel");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].line, DATALINE);
  EXPECT_EQ(failed[1].line, XLINE);
  EXPECT_EQ(failed[0].reason, "EN2");
  EXPECT_TRUE(exists(data));
  EXPECT_TRUE(exists(xdata));

  plugfakepeer();
  resetxfer();
  agree(07);
  queuejob(XTEXT);
  remote({"EN4", "HY"});
  process(1);
  EXPECT_EQ(readfile(work), std::string(DATALINE) + "\n" + XLINE + "\n");

  plugfakepeer();
  resetxfer();
  agree(07);
  queuejob(XTEXT);
  remote({"EN8", "HY"});
  process(1);
  EXPECT_EQ(peer.sentdata, "");
  EXPECT_FALSE(exists(work));
  EXPECT_FALSE(exists(data));
  EXPECT_FALSE(exists(xdata));
}

// A line cut while the E command's data was on its way keeps both lines.
TEST_F(ECommand, LostLineKeepsBothLines) {
  agree(07);
  queuejob(XTEXT);
  // A third line is queued so the test can check that the cut loses none of the lines, not only
  // the two E lines.
  work = queuework("C.kestrelA0002",
                   std::string(DATALINE) + "\n" + XLINE + "\nS /etc/motd ~/motd alice - D.0 0644\n");
  remote({"EY"});
  // -1 as the end-of-file result cuts the line while the data is being sent.
  peer.eofresults = {-1};
  process(1);
  EXPECT_EQ(readfile(work), std::string(DATALINE) + "\n" + XLINE + "\nS /etc/motd ~/motd alice - D.0 0644\n");
}

class EReceive : public XferTest {
 protected:
  void SetUp() override {
    XferTest::SetUp();
    // Only /bin/cat may be run, so "sh -c id" in RefusedBeforeItsData is refused.
    security.commands = {"/bin/cat"};
  }
  std::string xpath() { return spoolfile(spool, "X.kestrelA0001"); }
  std::string dpath() { return spoolfile(spool, "D.kestrelA0001"); }
};

// The size 0x5 matches the five bytes of "hello". -CN makes the stored execution file carry N.
const char INLINE[] = "E D.kestrelA0001 D.kestrelA0001 bob -CN D.kestrelA0001 0666 \"\" 0x5 cat";

TEST_F(EReceive, StoresTheDataAndItsExecutionFile) {
  agree(07);
  remote({INLINE, "H", "HY"});
  remotefile("hello");
  process(0);
  EXPECT_TRUE(has(wire(), "> EY"));
  EXPECT_TRUE(has(wire(), "> CY"));
  EXPECT_EQ(readfile(dpath()), "hello");
  ExecJob job;
  std::string why;
  ASSERT_TRUE(parsexfile(readfile(xpath()), &job, &why)) << why;
  EXPECT_EQ(readfile(xpath()), "U bob kestrel\nF D.kestrelA0001\nI D.kestrelA0001\nN\nC cat\n");
  Caller who;
  ASSERT_TRUE(readcaller(xpath(), &who));
  EXPECT_EQ(who.system, "kestrel");
  // The call records that an execution file came in.
  EXPECT_TRUE(currentcall.receivedexec);
}

// The line drops right after CY; uuxqt runs the job meanwhile (its files
// gone).  The same E command offered again is answered EN8: the mail is
// not delivered twice.
TEST_F(EReceive, LostCYIsAnsweredEN8) {
  agree(07);
  remote({INLINE});
  remotefile("hello");
  process(0);
  EXPECT_TRUE(has(wire(), "> CY"));
  // Removing both files stands for the job having run. The receiver must still refuse the repeated
  // offer with EN8, not store it again.
  ASSERT_EQ(unlink(xpath().c_str()), 0);
  ASSERT_EQ(unlink(dpath().c_str()), 0);
  plugfakepeer();
  resetxfer();
  agree(07);
  remote({INLINE, "H", "HY"});
  remotefile("hello");
  process(0);
  EXPECT_TRUE(has(wire(), "> EN8"));
  EXPECT_FALSE(exists(xpath()));
  EXPECT_FALSE(exists(dpath()));
}

TEST_F(EReceive, RefusedBeforeItsData) {
  const struct {
    const char *name;
    unsigned mask;
    std::string line;
    const char *reply;
  } cases[] = {
      {"program not permitted", 07, "E D.kestrelA0001 D.kestrelA0001 bob -C D.kestrelA0001 0666 \"\" 0x5 sh -c id", "> EN2"},
      {"through the shell", 07, "E D.kestrelA0001 D.kestrelA0001 bob -Ce D.kestrelA0001 0666 \"\" 0x5 cat", "> EN2"},
      {"not a spool data file", 07, "E /tmp/x ~/x bob -C D.kestrelA0001 0666 \"\" 0x5 cat", "> EN2"},
      {"no command", 07, "E D.kestrelA0001 D.kestrelA0001 bob -C D.kestrelA0001 0666 \"\" 0x5", "> EN2"},
      {"the peer has no bit 04", 03, INLINE, "> XN"},
  };
  // Every refusal must come before any data is read: no "pkt eof" appears and neither file is
  // created.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    plugfakepeer();
    resetxfer();
    agree(c.mask);
    remote({c.line, "H", "HY"});
    process(0);
    EXPECT_TRUE(has(wire(), c.reply));
    EXPECT_FALSE(has(wire(), "pkt eof"));
    EXPECT_FALSE(exists(dpath()));
    EXPECT_FALSE(exists(xpath()));
  }
  // A taken execution file name: not now.
  plugfakepeer();
  resetxfer();
  agree(07);
  // An existing file at the execution file's name gets the temporary refusal EN4.
  writefile(xpath(), "");
  remote({INLINE, "H", "HY"});
  process(0);
  EXPECT_TRUE(has(wire(), "> EN4"));
}

}  // namespace
