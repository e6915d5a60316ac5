// The start-up handshake and the hang-up exchange, each side against a
// scripted peer on a socket pair.  The peer's messages are queued before
// the routine runs; what the routine sent is compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "connect/currentcall.h"
#include "connect/handshake.h"
#include "fixtures/temptree.h"
#include "linepeer.h"
#include "logcapture.h"
#include "proto/protocol.h"
#include "security/security.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/syslock.h"
#include "fixtures/lockholder.h"

namespace {
std::string framed(const std::string &text) { return std::string("\0\x10", 2) + text + std::string(1, '\0'); }

class Handshake : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tree_.root();
    resetsettings();
    resethosttable();
    resetcurrentcall();
    settings.confdir = dir_;
    settings.spooldir = dir_;
    settings.nodename = "osprey";
    settings.domain = "osprey.UUCP";
    tree_.write("systems", "falcon Any ACU 2400 5551234 g ogin: uucp\nlongname1 Any ACU 2400 5551234 g\n");
    loadhost();
    handshaketiming.msgtimeout = 1;
    handshaketiming.hanguptimeout = 1;
    sec_.myname = "osprey";
    currentcall.cursecurity = &sec_;
  }
  void TearDown() override {
    unlocksystem();
    resetcurrentcall();
    resethosttable();
    resetsettings();
    handshaketiming = HandshakeTiming();
  }
  std::string logtext() { return log_.text(); }
  void master(const char *remote, const char *proto) {
    std::snprintf(currentcall.remotename, sizeof currentcall.remotename, "%s", remote);
    std::snprintf(currentcall.protocol, sizeof currentcall.protocol, "%s", proto);
    currentcall.hostp = findhost(remote);
  }
  TempTree tree_;
  LogCapture log_{2};
  std::string dir_;
  SecurityEntry sec_;
};

struct MasterCase {
  const char *name;
  const char *remote;
  const char *proto;
  std::string peer;      // what the slave sends
  char state;            // Startup's result
  std::string wire;      // what the master must send
  const char *logline;   // a line the log must hold ("" for none)
};

TEST_F(Handshake, MasterCases) {
  const MasterCase cases[] = {
      {"accepted", "falcon", "g", framed("Shere=falcon") + framed("ROK") + framed("Pgf"), 'H',
       framed("Sosprey -R -N07") + framed("Ug"), "osprey connected to host falcon at 9600 bps using g protocol"},
      {"shere alone", "falcon", "g", framed("Shere") + framed("ROK") + framed("Pgf"), 'H',
       framed("Sosprey -R -N07") + framed("Ug"), "1st msg = Shere"},
      {"eight characters agree", "longname1", "g",
       framed("Shere=longname2") + framed("ROK") + framed("Pgf"), 'H', framed("Sosprey -R -N07") + framed("Ug"), ""},
      {"second message with extra letter", "falcon", "g",
       framed("Shere=falcon") + framed("ROKX") + framed("Pgf"), 'H', framed("Sosprey -R -N07") + framed("Ug"), ""},
      {"preference fg", "falcon", "fg", framed("Shere=falcon") + framed("ROK") + framed("Pgf"), 'H',
       framed("Sosprey -R -N07") + framed("Uf"), "using f protocol"},
      {"one letter only", "falcon", "gf", framed("Shere=falcon") + framed("ROK") + framed("Pfg"), 'H',
       framed("Sosprey -R -N07") + framed("Ug"), "using g protocol"},
      {"noise before the DLE", "falcon", "g",
       "garbage\r\n" + framed("Shere=falcon") + framed("ROK") + framed("Pgf"), 'H',
       framed("Sosprey -R -N07") + framed("Ug"), ""},
      {"wrong host", "falcon", "g", framed("Shere=hawk"), 'J', "",
       "Startup: Wrong host hawk, expected falcon"},
      {"not shere", "falcon", "g", framed("Hello"), 'J', "", "Startup: First message not Shere"},
      {"refused anonymous", "falcon", "g", framed("Shere=falcon") + framed("RLCK"), 'J', framed("Sosprey -R -N07"),
       "Unexpected second message: LCK"},
      {"busy", "falcon", "g", framed("Shere=falcon") + framed("RLCK"), 'J', framed("Sosprey -R -N07"),
       "(1) Startup: falcon is busy: already talking to us (or to no anonymous callers now)\n"},
      {"unknown", "falcon", "g", framed("Shere=falcon") + framed("RYou are unknown to me"), 'J',
       framed("Sosprey -R -N07"), "Unexpected second message: You are unknown to me"},
      {"no common protocol", "falcon", "f", framed("Shere=falcon") + framed("ROK") + framed("Pg"), 'J',
       framed("Sosprey -R -N07") + framed("UN"), "Startup: No common protocol"},
      {"bad third message", "falcon", "g", framed("Shere=falcon") + framed("ROK") + framed("Xgf"), 'J',
       framed("Sosprey -R -N07"), "Unexpected third message: gf"},
      {"silence", "falcon", "g", "", 'J', "", "Startup: Timeout for first message"},
      {"silence after S", "falcon", "g", framed("Shere=falcon"), 'J', framed("Sosprey -R -N07"),
       "Startup: Timeout for second message"},
  };
  for (const MasterCase &c : cases) {
    SCOPED_TRACE(c.name);
    LinePeer peer;
    master(c.remote, c.proto);
    peer.send(c.peer);
    size_t before = logtext().size();
    EXPECT_EQ(Startup(), c.state);
    EXPECT_EQ(peer.received(100), c.wire);
    std::string log = logtext().substr(before);
    if (*c.logline) {
      EXPECT_NE(log.find(c.logline), std::string::npos) << log;
    }
    if (c.state == 'H') {
      EXPECT_EQ(currentcall.hostp->status, HOST_TALKING);
      EXPECT_EQ(currentcall.hostp->called, 1);
      EXPECT_EQ(curproto.letter, c.proto[0]);
    }
    if (std::string(c.name) == "wrong host") {
      EXPECT_EQ(currentcall.hostp->status, HOST_WRONGNAME);
    }
    currentcall.hostp->status = HOST_KNOWN;
    currentcall.hostp->called = 0;
  }
}

struct SlaveCase {
  const char *name;
  std::string peer;     // what the master sends
  bool callback;
  char state;
  std::string wire;     // what the slave must send
  const char *remote;   // remotename afterwards ("" to skip)
};

TEST_F(Handshake, SlaveCases) {
  const std::string here = framed("Shere=osprey");
  const SlaveCase cases[] = {
      {"accepted g", framed("Sfalcon") + framed("Ug"), false, 'I', here + framed("ROK") + framed("Pgf"), "falcon"},
      {"accepted f", framed("Sfalcon -Q0 -x3") + framed("Uf"), false, 'I', here + framed("ROK") + framed("Pgf"),
       "falcon"},
      {"first letter of several", framed("Sfalcon") + framed("Ugf"), false, 'I',
       here + framed("ROK") + framed("Pgf"), "falcon"},
      {"unknown caller", framed("Shawk"), false, 'J', here + framed("RYou are unknown to me"), "hawk"},
      {"callback", framed("Sfalcon"), true, 'J', here + framed("RCB"), "falcon"},
      {"empty choice", framed("Sfalcon") + framed("U"), false, 'J', here + framed("ROK") + framed("Pgf"), ""},
      {"choice not offered", framed("Sfalcon") + framed("Ux"), false, 'J', here + framed("ROK") + framed("Pgf"),
       ""},
      {"no choice message", framed("Sfalcon") + framed("Xg"), false, 'J', here + framed("ROK") + framed("Pgf"),
       ""},
      {"name too long", framed("Sabcdefghijklmnopqrstuvwxyz"), false, 'J', here + framed("RYou are unknown to me"),
       ""},
      {"silence", "", false, 'J', here, ""},
  };
  for (const SlaveCase &c : cases) {
    SCOPED_TRACE(c.name);
    resetcurrentcall();
    sec_.callback = c.callback;
    currentcall.cursecurity = &sec_;
    LinePeer peer;
    peer.send(c.peer);
    EXPECT_EQ(startup(), c.state);
    EXPECT_EQ(peer.received(100), c.wire);
    if (*c.remote) {
      EXPECT_STREQ(currentcall.remotename, c.remote);
    }
    if (c.state == 'I') {
      EXPECT_EQ(currentcall.hostp->status, HOST_TALKING);
      EXPECT_NE(currentcall.callstats.connected, 0);
    }
    if (c.callback) {
      EXPECT_EQ(currentcall.hostp->status, HOST_CALLBACK);
    }
    if (currentcall.hostp) currentcall.hostp->status = HOST_KNOWN;
  }
  EXPECT_NE(logtext().find("startup: Unknown host \"hawk\""), std::string::npos);
  EXPECT_NE(logtext().find("startup: Host does not support our protocols"), std::string::npos);
}

// t and e leave checking to the line: offered and chosen only where the
// line is reliable (TCP, or a modem file's "reliable" option).
struct ReliableCase {
  const char *name;
  bool reliable;        // the line's mark
  const char *proto;    // master: the systems field
  std::string offer;    // master: the slave's P message
  char state;
  std::string choice;   // master: the U message sent ("" none)
  char letter;          // the protocol selected
  const char *logline;  // a line the log must hold ("" for none)
};

TEST_F(Handshake, MasterUsesStreamProtocolsOnlyOnReliableLines) {
  const char *refused = "Startup: protocol t offered, but this line is not reliable; not used";
  const ReliableCase cases[] = {
      {"t first on a reliable line", true, "tg", "Pgfte", 'H', "Ut", 't',
       "osprey connected to host falcon at 9600 bps using t protocol"},
      {"e first on a reliable line", true, "etg", "Pgfte", 'H', "Ue", 'e', "using e protocol"},
      {"t on a line that is not reliable", false, "tg", "Pgfte", 'H', "Ug", 'g', refused},
      {"e on a line that is not reliable", false, "ef", "Pgfte", 'H', "Uf", 'f',
       "Startup: protocol e offered, but this line is not reliable; not used"},
      {"only t, line not reliable", false, "t", "Pgfte", 'J', "UN", 0, "Startup: No common protocol"},
      {"peer offers only gf", true, "tg", "Pgf", 'H', "Ug", 'g', "using g protocol"},
  };
  for (const ReliableCase &c : cases) {
    SCOPED_TRACE(c.name);
    LinePeer peer;
    setreliable(c.reliable);
    master("falcon", c.proto);
    peer.send(framed("Shere=falcon") + framed("ROK") + framed(c.offer));
    size_t before = logtext().size();
    curproto.letter = 0;
    EXPECT_EQ(Startup(), c.state);
    EXPECT_EQ(peer.received(100), framed("Sosprey -R -N07") + framed(c.choice));
    EXPECT_EQ(curproto.letter, c.letter);
    std::string log = logtext().substr(before);
    EXPECT_NE(log.find(c.logline), std::string::npos) << log;
    if (c.reliable) {
      EXPECT_EQ(log.find("not reliable"), std::string::npos) << log;
    }
    currentcall.hostp->status = HOST_KNOWN;
    currentcall.hostp->called = 0;
  }
}

TEST_F(Handshake, SlaveOffersStreamProtocolsOnlyOnReliableLines) {
  const std::string here = framed("Shere=osprey") + framed("ROK");
  const ReliableCase cases[] = {
      {"reliable, t chosen", true, "", "", 'I', framed("Ut"), 't', "osprey called by falcon at 9600 bps using t protocol"},
      {"reliable, e chosen", true, "", "", 'I', framed("Ue"), 'e', "using e protocol"},
      {"reliable, g chosen", true, "", "", 'I', framed("Ug"), 'g', "using g protocol"},
      {"not reliable, t refused", false, "", "", 'J', framed("Ut"), 0,
       "startup: Host does not support our protocols"},
      {"not reliable, e refused", false, "", "", 'J', framed("Ue"), 0,
       "startup: Host does not support our protocols"},
      {"not reliable, f chosen", false, "", "", 'I', framed("Uf"), 'f', "using f protocol"},
  };
  for (const ReliableCase &c : cases) {
    SCOPED_TRACE(c.name);
    resetcurrentcall();
    currentcall.cursecurity = &sec_;
    LinePeer peer;
    setreliable(c.reliable);
    peer.send(framed("Sfalcon") + c.choice);
    size_t before = logtext().size();
    curproto.letter = 0;
    EXPECT_EQ(startup(), c.state);
    EXPECT_EQ(peer.received(100), here + framed(c.reliable ? "Pgfte" : "Pgf"));
    EXPECT_EQ(curproto.letter, c.letter);
    EXPECT_NE(logtext().substr(before).find(c.logline), std::string::npos) << logtext().substr(before);
    if (currentcall.hostp) currentcall.hostp->status = HOST_KNOWN;
  }
}

TEST_F(Handshake, DebugWordTakenFromThirdWordOnly) {
  settings.remotedebug = 9;
  {
    LinePeer peer;
    peer.send(framed("Sfalcon -Q0 -x7") + framed("Ug"));
    EXPECT_EQ(startup(), 'I');
    EXPECT_EQ(logstate.debuglevel, 7);
  }
  logstate.debuglevel = 2;
  {
    resetcurrentcall();
    currentcall.cursecurity = &sec_;
    LinePeer peer;
    peer.send(framed("Sfalcon -x7") + framed("Ug"));
    EXPECT_EQ(startup(), 'I');
    EXPECT_EQ(logstate.debuglevel, 2);
  }
}

// The conventions a caller announces after its name, and what we answer:
// "ROKN07" only to a caller that wrote -N, byte for byte "ROK" to any
// other.  Masks: bare -N is 011; ours is 07; 010 (decimal sizes) is only
// honoured, never offered.
struct CallerWordsCase {
  const char *name;
  const char *first;     // the caller's first message
  const char *reply;     // our acceptance
  unsigned mask;         // in force
  bool decimal;          // sizes to be written in decimal
  bool restart;          // the caller said -R
  uint64_t limit;        // the caller's -U, bytes
};

TEST_F(Handshake, SlaveReadsTheCallersConventions) {
  const CallerWordsCase cases[] = {
      {"old caller, name alone", "Sfalcon", "ROK", 0, false, false, 0},
      {"old caller with -Q and -x", "Sfalcon -Q0 -x3", "ROK", 0, false, false, 0},
      {"bare -N means 011", "Sfalcon -N", "ROKN07", 01, true, false, 0},
      {"-N07", "Sfalcon -N07", "ROKN07", 07, false, false, 0},
      {"-N011: sizes, in decimal", "Sfalcon -N011", "ROKN07", 01, true, false, 0},
      {"-N077: 020 and 040 never taken", "Sfalcon -N077", "ROKN07", 07, true, false, 0},
      {"all words", "Sfalcon -Q12 -R -U0x100 -N07", "ROKN07", 07, false, true, 0x100 * 512},
      {"-R alone switches nothing on", "Sfalcon -R", "ROK", 0, false, true, 0},
      {"-U alone", "Sfalcon -U0x7fffff", "ROK", 0, false, false, 0x7fffffull * 512},
      {"a word that only looks like -N", "Sfalcon -Nine", "ROK", 0, false, false, 0},
  };
  for (const CallerWordsCase &c : cases) {
    SCOPED_TRACE(c.name);
    resetcurrentcall();
    currentcall.cursecurity = &sec_;
    LinePeer peer;
    peer.send(framed(c.first) + framed("Ug"));
    EXPECT_EQ(startup(), 'I');
    EXPECT_EQ(peer.received(100), framed("Shere=osprey") + framed(c.reply) + framed("Pgf"));
    const CallFeatures &f = currentcall.features;
    EXPECT_EQ(f.mask, c.mask);
    EXPECT_EQ(sizesagreed(f), (c.mask & 01) != 0);
    EXPECT_EQ(execagreed(f), (c.mask & 05) == 05);
    EXPECT_EQ(decimalsizes(f), c.decimal);
    EXPECT_EQ(f.peerrestart, c.restart);
    EXPECT_EQ(f.peerlimit, c.limit);
    currentcall.hostp->status = HOST_KNOWN;
    unlocksystem();
  }
}

// As caller we announce -R, -U (with maxfilesize, in whole 512-byte blocks
// rounded up) and -N07, and read the answerer's acceptance however it
// writes its conventions.
struct AcceptanceCase {
  const char *name;
  const char *maxfilesize;  // our setting ("" none)
  const char *ok;           // the answerer's second message
  std::string sent;         // our first message
  unsigned mask;
  bool decimal, restart;
  uint64_t limit;
};

TEST_F(Handshake, MasterAnnouncesAndReadsConventions) {
  const AcceptanceCase cases[] = {
      {"old answerer", "", "ROK", "Sosprey -R -N07", 0, false, false, 0},
      {"ROKN07", "", "ROKN07", "Sosprey -R -N07", 07, false, false, 0},
      {"ROKN: bare mask 011", "", "ROKN", "Sosprey -R -N07", 01, true, false, 0},
      {"ROKN011", "", "ROKN011", "Sosprey -R -N07", 01, true, false, 0},
      {"ROKN03", "", "ROKN03", "Sosprey -R -N07", 03, false, false, 0},
      {"ROKN05: sizes and E, no restart", "", "ROKN05", "Sosprey -R -N07", 05, false, false, 0},
      {"ROK -R", "", "ROK -R", "Sosprey -R -N07", 0, false, true, 0},
      {"ROK-R without a blank", "", "ROK-R", "Sosprey -R -N07", 0, false, true, 0},
      {"-U and -x after ROK", "", "ROK -x5 -U0x20", "Sosprey -R -N07", 0, false, false, 0x20 * 512},
      {"everything run together", "", "ROKN07-R-U0x10", "Sosprey -R -N07", 07, false, true, 0x10 * 512},
      {"a letter after OK", "", "ROKX", "Sosprey -R -N07", 0, false, false, 0},
      {"maxfilesize of whole blocks", "1M", "ROK", "Sosprey -R -U0x800 -N07", 0, false, false, 0},
      {"maxfilesize rounded up", "1000", "ROK", "Sosprey -R -U0x2 -N07", 0, false, false, 0},
  };
  for (const AcceptanceCase &c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.maxfilesize) settings.maxfilesize = c.maxfilesize;
    else settings.maxfilesize.reset();
    LinePeer peer;
    master("falcon", "g");
    peer.send(framed("Shere=falcon") + framed(c.ok) + framed("Pg"));
    EXPECT_EQ(Startup(), 'H');
    EXPECT_EQ(peer.received(100), framed(c.sent) + framed("Ug"));
    const CallFeatures &f = currentcall.features;
    EXPECT_EQ(f.mask, c.mask);
    EXPECT_EQ(execagreed(f), (c.mask & 05) == 05);
    EXPECT_EQ(decimalsizes(f), c.decimal);
    EXPECT_EQ(f.peerrestart, c.restart);
    EXPECT_EQ(f.peerlimit, c.limit);
    currentcall.hostp->status = HOST_KNOWN;
    currentcall.hostp->called = 0;
  }
}

// A long name leaves out the words that a reader would cut at 59
// characters: -U first, then all of them.
TEST_F(Handshake, MasterLeavesOutWordsThatWouldBeCut) {
  settings.maxfilesize = "1G";
  const struct {
    std::string name, sent;
  } cases[] = {
      {std::string(36, 'a'), "S" + std::string(36, 'a') + " -R -U0x200000 -N07"},
      {std::string(41, 'a'), "S" + std::string(41, 'a') + " -R -N07"},
      {std::string(52, 'a'), "S" + std::string(52, 'a')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name.size());
    sec_.myname = c.name;
    LinePeer peer;
    master("falcon", "g");
    peer.send(framed("Shere=falcon") + framed("ROK") + framed("Pg"));
    EXPECT_EQ(Startup(), 'H');
    EXPECT_EQ(peer.received(100), framed(c.sent) + framed("Ug"));
    EXPECT_LE(c.sent.size(), 59u);
    currentcall.hostp->status = HOST_KNOWN;
    currentcall.hostp->called = 0;
  }
}

TEST(CallerGrade, GradeWordsOfTheFirstMessage) {
  struct {
    const char *msg;
    char grade;
  } cases[] = {
      {"Sfalcon -Q0 -x4", 0},
      {"Sfalcon -Q0 -pC -vgrade=C -R -N", 'C'},
      {"Sfalcon -p9", '9'},
      {"Sfalcon -vgrade=z", 'z'},
      {"Sfalcon -vgrade=a -pB", 'a'},  // the first such word counts
      {"S-pA", 0},                     // the name is no grade word
      {"Sfalcon -p", 0},
      {"Sfalcon -pAB", 0},
      {"Sfalcon -p#", 0},
      {"Sfalcon -vgrade=", 0},
      {"Sfalcon -vgrade=AB", 0},
      {"Sfalcon  -x4   -pQ", 'Q'},
      {"", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(callergrade(c.msg), c.grade) << c.msg;
}

TEST_F(Handshake, CallersGradeLimitIsKeptForTheCall) {
  LinePeer peer;
  peer.send(framed("Sfalcon -Q0 -pN -vgrade=N") + framed("Ug"));
  EXPECT_EQ(startup(), 'I');
  EXPECT_EQ(currentcall.gradelimit, 'N');
  EXPECT_NE(logtext().find("startup: caller wants grade N or higher\n"), std::string::npos);
}

// The caller's -x word: never below our level, never above the ceiling
// (remotedebug, by default our own level); a word too large for 16 bits
// must not wrap into a negative level that silences the log.
TEST_F(Handshake, RemoteDebugWordIsBounded) {
  struct Case {
    const char *word;
    int16_t local, ceiling;
    int16_t expected;
  } cases[] = {
      {"-x7", 2, 0, 2},       // default ceiling: our own level
      {"-x7", 2, 5, 5},       // raised up to the configured ceiling only
      {"-x4", 2, 5, 4},       // within the ceiling: taken
      {"-x0", 3, 9, 3},       // never lowered
      {"-x65535", 1, 0, 1},   // would wrap to -1
      {"-x65535", 1, 6, 6},
      {"-x99999999999", 2, 4, 4},
      {"-xfoo", 2, 9, 2},     // not a number: ignored
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    resetcurrentcall();
    currentcall.cursecurity = &sec_;
    logstate.debuglevel = c.local;
    logstate.ownlevel = -1;
    settings.remotedebug = c.ceiling;
    LinePeer peer;
    peer.send(framed(std::string("Sfalcon -Q0 ") + c.word) + framed("Ug"));
    EXPECT_EQ(startup(), 'I');
    EXPECT_EQ(logstate.debuglevel, c.expected);
    // Data of files is shown only at a level this machine chose itself.
    EXPECT_EQ(logdata(c.expected), c.expected <= c.local);
  }
  logstate.ownlevel = -1;
}

// A caller naming itself like one of the table's own entries is a stranger:
// it must not take the anonymous entry and skip the anonymous window.
TEST_F(Handshake, StarNamesAreUnknown) {
  struct Case {
    const char *anonymous;  // anonymouslogin ("" for none)
    std::string reply;
  } cases[] = {
      {"", framed("RYou are unknown to me")},
      {"Never", framed("RLCK")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.anonymous);
    if (*c.anonymous) settings.anonymouslogin = c.anonymous;
    resethosttable();
    loadhost();
    resetcurrentcall();
    currentcall.cursecurity = &sec_;
    LinePeer peer;
    peer.send(framed("S*anonymous") + framed("Ug"));
    EXPECT_EQ(startup(), 'J');
    EXPECT_EQ(peer.received(100), framed("Shere=osprey") + c.reply);
  }
}

TEST_F(Handshake, ValidateListRefusesOtherNames) {
  sec_.validate = {"hawk"};
  LinePeer peer;
  peer.send(framed("Sfalcon"));
  EXPECT_EQ(startup(), 'J');
  EXPECT_EQ(peer.received(100), framed("Shere=osprey") + framed("RLOGIN"));
  EXPECT_EQ(findhost("falcon")->status, HOST_WRONGNAME);
}

TEST_F(Handshake, AnonymousCallerInOpenWindow) {
  settings.anonymouslogin = "Any";
  resethosttable();
  loadhost();
  LinePeer peer;
  peer.send(framed("Sstranger") + framed("Ug"));
  EXPECT_EQ(startup(), 'I');
  EXPECT_STREQ(currentcall.remotename, "*anonymous");
}

TEST_F(Handshake, AnonymousCallerOutsideWindow) {
  settings.anonymouslogin = "Never";
  resethosttable();
  loadhost();
  LinePeer peer;
  peer.send(framed("Sstranger"));
  EXPECT_EQ(startup(), 'J');
  EXPECT_EQ(peer.received(100), framed("Shere=osprey") + framed("RLCK"));
}

// The caller is already in a conversation with us (another process holds
// its lock): refused with RLCK before anything is offered.
TEST_F(Handshake, CallerAlreadyTalkingToUsIsRefusedWithRLCK) {
  LockHolder other("falcon");
  ASSERT_TRUE(other.held());
  {
    LinePeer peer;
    peer.send(framed("Sfalcon") + framed("Ug"));
    EXPECT_EQ(startup(), 'J');
    EXPECT_EQ(peer.received(100), framed("Shere=osprey") + framed("RLCK"));
  }
  EXPECT_NE(logtext().find("(1) startup: system \"falcon\" is locked by process " +
                           std::to_string(other.pid()) +
                           ": a conversation with it is under way\n"),
            std::string::npos);
  EXPECT_EQ(findhost("falcon")->status, HOST_KNOWN);
  // Once the other conversation is over, the caller is taken and the lock is
  // ours until the conversation ends.
  other.release();
  resetcurrentcall();
  currentcall.cursecurity = &sec_;
  LinePeer peer;
  peer.send(framed("Sfalcon") + framed("Ug"));
  EXPECT_EQ(startup(), 'I');
  EXPECT_EQ(lockholder("falcon"), getpid());
}

TEST_F(Handshake, HangupExchangeSendsTwiceEvenInSilence) {
  master("falcon", "g");
  currentcall.hostp->status = HOST_TALKING;
  currentcall.hungup = true;
  LinePeer peer;
  EXPECT_EQ(sendhangup(), 'K');
  EXPECT_EQ(peer.received(100), framed("OOOOOO") + framed("OOOOOO"));
  EXPECT_EQ(currentcall.hostp->status, HOST_DONE);
}

// On a quick line (a reliable socket) the hang-up ends once the far end's
// second "OOOOOO" has come, and takes it off the line; elsewhere it reads
// one message only and leaves the rest to the modem's hang-up.
TEST_F(Handshake, HangupOnAQuickLineTakesTheFarEndsSecondMessage) {
  for (bool quick : {true, false}) {
    SCOPED_TRACE(quick);
    master("falcon", "g");
    LinePeer peer;
    setreliable(quick);
    peer.send(framed("OOOOOO") + framed("OOOOOO"));
    EXPECT_EQ(sendhangup(), 'K');
    EXPECT_EQ(peer.received(100), framed("OOOOOO") + framed("OOOOOO"));
    if (quick) {
      EXPECT_EQ(swait(100), 0);
    } else {
      EXPECT_GT(swait(5000), 0);
    }
  }
}

// "done" only for a conversation that ended with HY: a cut one stays
// "talking" (its reason goes into the record of calls).
TEST_F(Handshake, HangupAfterACutConversationIsNotDone) {
  master("falcon", "g");
  currentcall.hostp->status = HOST_TALKING;
  currentcall.hungup = false;
  LinePeer peer;
  EXPECT_EQ(sendhangup(), 'K');
  EXPECT_EQ(currentcall.hostp->status, HOST_TALKING);
}

// A peer that hung up right after the conversation: no OOOOOO is written
// to nobody and the 5 s wait for its answer is not spent; level 4 only.
TEST_F(Handshake, HangupExchangeOnALineThatIsGone) {
  master("falcon", "g");
  currentcall.hostp->status = HOST_TALKING;
  currentcall.hungup = true;
  handshaketiming.hanguptimeout = 30;
  logstate.debuglevel = 4;
  LinePeer peer;
  shutdown(peer.fd(), SHUT_WR);
  EXPECT_EQ(sendhangup(), 'K');
  EXPECT_EQ(peer.received(100), "");
  EXPECT_EQ(currentcall.hostp->status, HOST_DONE);
  EXPECT_NE(logtext().find("(4) sendhangup: the line is gone"), std::string::npos) << logtext();
}

// Noise that never brings a DLE ends a framed read; so does a line that is
// gone, at once, whatever the time-out.
TEST(ReadMsg, NoiseAndALineThatIsGoneEndTheRead) {
  char buf[MSGMAX];
  {
    LinePeer peer;
    peer.send(std::string(MSGNOISE + 10, 'x') + "\x10" "late");
    EXPECT_EQ(readmsg(buf, READ_FRAMED, 30), -1);
  }
  {
    LinePeer peer;
    shutdown(peer.fd(), SHUT_WR);
    for (int mode : {READ_PLAIN, READ_FRAMED, READ_ECHO}) EXPECT_EQ(readmsg(buf, mode, 30), -1);
  }
}

TEST(ReadMsg, KeepsFiftyNineCharactersAndStripsBitSeven) {
  LinePeer peer;
  char buf[MSGMAX];
  // A DLE with bit 7 set opens the message; 70 characters are too many.
  peer.send(std::string("\x90", 1) + std::string(70, 'a') + std::string(1, '\0'));
  EXPECT_EQ(readmsg(buf, READ_FRAMED, 1), 59);
  EXPECT_EQ(std::string(buf), std::string(59, 'a'));
  // The rest of the long message is dropped by the next framed read.
  peer.send(framed("ROK"));
  EXPECT_EQ(readmsg(buf, READ_FRAMED, 1), 3);
  EXPECT_STREQ(buf, "ROK");
}

TEST(ReadMsg, EchoModeSendsEveryByteBack) {
  LinePeer peer;
  char buf[MSGMAX];
  peer.send(std::string("\xc8" "i\r", 3));
  EXPECT_EQ(readmsg(buf, READ_ECHO, 1), 2);
  EXPECT_STREQ(buf, "Hi");
  EXPECT_EQ(peer.received(100), std::string("\xc8" "i\r", 3));
  EXPECT_EQ(readmsg(buf, READ_PLAIN, 0), -1);
}

TEST(SetProto, UnknownLetterIsFailureExit) {
  EXPECT_EXIT({ setproto('z'); }, ::testing::ExitedWithCode(69), "");
}
}  // namespace

// What a caller reads before Shere beside the handshake's own bytes (NUL,
// line ends and the answering login's welcome line) is what a shell
// start-up file printed.
TEST(StrangeBytes, OnlyWhatTheHandshakeDoesNotSend) {
  const struct {
    std::string skipped, strange;
  } cases[] = {
      {std::string("\0", 1), ""},
      {"", ""},
      {std::string("\r\n\nWelcome to beta.UUCP; login complete at Sun, 13 Dec 2026 21:00:00 UTC\r\n\0", 75),
       ""},
      {std::string("Hello from .bashrc\n\r\n\nWelcome to beta.UUCP; login complete at X\r\n\0", 66),
       "Hello from .bashrc"},
      {"\x1b[1mtoday\x1b[0m\r\n", "\x1b[1mtoday\x1b[0m"},
      {"Welcome to the machine\r\n", "Welcome to the machine"},
      {"\r\nlogin: ", "login: "},
  };
  for (const auto &c : cases) EXPECT_EQ(strangebytes(c.skipped), c.strange) << c.skipped;
}
