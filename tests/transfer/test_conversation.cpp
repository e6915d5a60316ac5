// Whole conversations: role swaps, requests for remote files, the start
// and the end of the conversation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xferfixture.h"

namespace {

using Wire = std::vector<std::string>;

// Conversation adds nothing of its own. Tests script the remote through the XferTest helpers and
// compare the wire transcript.
class Conversation : public XferTest {};

TEST_F(Conversation, CallerWithoutWorkSendsHAndTakesTheRemotesFile) {
  std::string cmd = "S /home/bob/f ~/f bob - D.0";
  // With no queued work, the caller sends H at once. The remote answers HN and then its own S
  // request, so we turn slave, receive, and the H/HY/HY exchange hangs up.
  remote({"HN", cmd, "H", "HY"});
  remotefile("abc");
  process(1);
  Wire want = {"open", "> H",     "< HN",    "< " + cmd, "file", "> SY", "pkt 3",
               "pkt eof", "> CY", "< H", "> HY", "< HY", "close"};
  EXPECT_EQ(wire(), want);
  EXPECT_EQ(readfile(pub + "/f"), "abc");
  EXPECT_TRUE(logged("(2) sbreak: Switch into slave mode"));
}

TEST_F(Conversation, AnsweringSideOffersItsWorkOnlyWithSendfiles) {
  struct {
    bool sendfiles;
    Wire want;
  } cases[] = {
      {false, {"open", "< H", "> HY", "< HY", "close"}},
      {true,
       {"open", "< H", "> HN", "file", "> S /src ~/f osprey - D.abc", "< SY", "data 2", "eof 0",
        "< CY", "> H", "< HY", "> HY", "close"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.sendfiles);
    plugfakepeer();
    resetxfer();
    security.sendfiles = c.sendfiles;
    // Without sendfiles, the answering side agrees to hang up and the work file stays queued. With
    // it, the side answers HN, sends the file, and removes the work file.
    std::string work = queuework("C.kestrelA0001", "S /src ~/f osprey - D.abc\n");
    writefile(spool + "/kestrel/D.abc", "hi");
    remote({"H", "HY"});
    // The sendfiles case needs the remote's replies to our S request and the final HY as well.
    if (c.sendfiles) peer.messages = {"H", "SY", "CY", "HY"};
    peer.eofresults = {0};
    process(0);
    EXPECT_EQ(wire(), c.want);
    EXPECT_EQ(exists(work), !c.sendfiles);
  }
  EXPECT_TRUE(logged("(2) schkdir: Switch into master mode"));
}

TEST_F(Conversation, RolesSwapBackAndForth) {
  // We call with one file; the remote has one; then we have found another.
  queuework("C.kestrelA0001", "S /a ~/a osprey - D.aaa\n");
  writefile(spool + "/kestrel/D.aaa", "1");
  std::string theirs = "S /b ~/b bob - D.0";
  remote({"SY", "CY", "HN", theirs, "H"});
  peer.eofresults = {0, 0};
  peer.packets = {{0, "2"}, {0, ""}};
  // The second work file appears while we are slave.
  peer.onpacket = [&] {
    if (!exists(spool + "/kestrel/C/C.kestrelA0002")) {
      queuework("C.kestrelA0002", "S /c ~/c osprey - D.ccc\n");
      writefile(spool + "/kestrel/D.ccc", "3");
    }
  };
  peer.messages.insert(peer.messages.end(), {"SY", "CY", "HY"});
  process(1);
  // After taking the remote's file we answer H with HN, since new work appeared, send it, and then
  // hang up.
  Wire want = {"open", "file", "> S /a ~/a osprey - D.aaa", "< SY", "data 1", "eof 0", "< CY",
               "> H", "< HN", "< " + theirs, "file", "> SY", "pkt 1", "pkt eof", "> CY", "< H",
               "> HN", "file", "> S /c ~/c osprey - D.ccc", "< SY", "data 1", "eof 0", "< CY",
               "> H", "< HY", "> HY", "close"};
  EXPECT_EQ(wire(), want);
  EXPECT_EQ(readfile(pub + "/b"), "2");
  EXPECT_EQ(currentcall.callstats.filessent, 2);
  EXPECT_EQ(currentcall.callstats.filesrecv, 1);
}

TEST_F(Conversation, RequestForARemoteFile) {
  // A destination ending in "/" is a directory, so the remote file's name is appended. 70 bytes at
  // blocksize 64 arrive as packets of 64 and 6.
  mkdir((top + "/got").c_str(), 0777);
  std::string line = "R /pub/f.txt " + top + "/got/ alice -";
  std::string work = queuework("C.kestrelA0001", line + "\n");
  remote({"RY", "HY"});
  remotefile(std::string(70, 'q'));
  process(1);
  // Receiving ends with CY. Having no more work, we send H.
  Wire want = {"open", "file", "> " + line, "< RY", "pkt 64", "pkt 6", "pkt eof", "> CY",
               "> H", "< HY", "> HY", "close"};
  EXPECT_EQ(wire(), want);
  EXPECT_EQ(readfile(top + "/got/f.txt"), std::string(70, 'q'));
  EXPECT_EQ(listdir(top + "/got"), std::vector<std::string>{"f.txt"});
  EXPECT_TRUE(logged("(3) srfile: Destination \"" + top +
                     "/got/\" is directory, appending filename \"f.txt\""));
  EXPECT_FALSE(exists(work));
}

TEST_F(Conversation, RequestRefusedOrAnsweredWrongly) {
  struct {
    std::string reply;
    Wire tail;
  } cases[] = {
      {"RN2", {"< RN2", "> H", "< HY", "> HY", "close"}},
      {"RN", {"< RN", "> H", "< HY", "> HY", "close"}},
      {"RCB", {"< RCB", "close"}},
  };
  // RN2 and RN are refusals and still lead to an orderly hang-up, while the unknown RCB goes
  // straight to close.
  for (auto &c : cases) {
    SCOPED_TRACE(c.reply);
    plugfakepeer();
    resetxfer();
    std::string line = "R /pub/f.txt " + top + "/f.txt alice -";
    queuework("C.kestrelA0001", line + "\n");
    remote({c.reply, "HY"});
    process(1);
    Wire want = {"open", "file", "> " + line};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(wire(), want);
    // No case may leave a destination file behind.
    EXPECT_FALSE(exists(top + "/f.txt"));
  }
  EXPECT_TRUE(logged("(0) srfile: Remote host denied access to file /pub/f.txt, reason 2"));
  EXPECT_TRUE(logged("(0) srfile: Remote host denied access to file /pub/f.txt, reason unknown"));
  EXPECT_TRUE(logged("(0) Invalid response from remote: RCB"));
}

TEST_F(Conversation, StartAndEndFailures) {
  struct {
    int16_t role;
    int openresult;
    std::vector<std::string> msgs;
    Wire want;
    std::string message;
  } cases[] = {
      {1, -1, {}, {"open", "close"},
       "Aborting connection to kestrel, previous system state = a (starting the file transfer protocol)"},
      {0, -1, {}, {"open"},
       "Connection lost to kestrel, previous system state = l (starting the file transfer protocol)"},
      {1, 0, {"HX"}, {"open", "> H", "< HX", "close"},
       "Aborting connection to kestrel, previous system state = j (asking to hang up)"},
      {1, 0, {}, {"open", "> H", "lost"},
       "Connection lost to kestrel, previous system state = j (asking to hang up)"},
      {0, 0, {"H"}, {"open", "< H", "> HY", "lost"},
       "Connection lost to kestrel, previous system state = r (answering the neighbour's hang-up request)"},
  };
  // Each failure returns 'J' and logs the machine state it was in. A failed open closes the line
  // only when we called.
  for (auto &c : cases) {
    SCOPED_TRACE(c.message);
    plugfakepeer();
    peer.openresult = c.openresult;
    for (auto &m : c.msgs) peer.messages.push_back(m);
    EXPECT_EQ(process(c.role), 'J');
    EXPECT_EQ(wire(), c.want);
    EXPECT_TRUE(logged("(0) process: " + c.message));
  }
}

TEST_F(Conversation, StateMessagesAtLevelsFourAndFourteen) {
  remote({"S /b ~/b bob - D.0", "H", "HY"});
  // 130 bytes at 64 a packet are 64, 64 and 2, plus the end-of-file packet.
  remotefile(std::string(130, 'z'));
  process(0);
  std::string log = logtext();
  EXPECT_NE(log.find("(4) process: Machine state is = p\n"), std::string::npos);
  EXPECT_EQ(log.find("(14) process: Machine state is = p\n"), std::string::npos);
  // At level 14 each run of state "p" is logged, not just the first, which is what lets the repeat
  // folding be seen.
  logstate.debuglevel = 14;
  plugfakepeer();
  remote({"S /b ~/b bob - D.0", "H", "HY"});
  remotefile(std::string(130, 'z'));
  process(0);
  log = logtext();
  // Three packets and the end of file: "p" runs four times, three repeats
  // (the log folds the second and third into a count).
  EXPECT_NE(log.find("(14) process: Machine state is = p\n(14) last message repeated 2 times\n"), std::string::npos)
      << log;
}

}  // namespace
