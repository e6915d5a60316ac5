// Restart of a file cut off by a lost line, between systems that agreed on
// restart and sizes: the receiver keeps the cut copy in ".partial" and
// answers the next offer of the same S command "SY 0xN"; the sender goes
// on from byte N.  Others see plain "SY" and nothing is kept.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "transfer/partial.h"
#include "xferfixture.h"

namespace {

using Wire = std::vector<std::string>;

void agree(unsigned mask) {
  currentcall.features = CallFeatures();
  currentcall.features.peersentmask = mask != 0;
  currentcall.features.peermask = mask;
  currentcall.features.mask = mask & OURFEATURES;
}

std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += static_cast<char>('a' + (i * 7) % 26);
  return s;
}

bool has(const Wire &w, const std::string &entry) {
  for (const std::string &e : w)
    if (e == entry) return true;
  return false;
}

class Restart : public XferTest {
 protected:
  void SetUp() override {
    XferTest::SetUp();
    mkdir((pub + "/in").c_str(), 0755);
  }
  // The remote offers cmd and sends the first `upto` bytes of data, then
  // the line is lost.
  Wire cutoff(const std::string &cmd, const std::string &data, size_t upto) {
    plugfakepeer();
    resetxfer();
    remote({cmd});
    for (size_t i = 0; i < upto; i += 64) peer.packets.push_back({0, data.substr(i, std::min<size_t>(64, upto - i))});
    process(0);
    return wire();
  }
  // The remote offers cmd and sends data from `from` to the end.
  Wire rest(const std::string &cmd, const std::string &data, size_t from) {
    plugfakepeer();
    resetxfer();
    remote({cmd, "H", "HY"});
    remotefile(data.substr(from));
    process(0);
    return wire();
  }
  std::vector<std::string> partial() { return listdir(spool + "/" + PARTIAL_DIR); }
  std::vector<std::string> kept() {
    std::vector<std::string> k;
    for (const std::string &n : partial())
      if (n.compare(0, 2, "K.") == 0) k.push_back(n);
    return k;
  }
};

const char CMD[] = "S /x/r.bin ~/in/r.bin bob - D.kestrelA0001 0644 \"\" 0xc8";

TEST_F(Restart, ReceiverKeepsTheCutCopyAndGoesOnFromIt) {
  agree(07);
  std::string data = pattern(200);
  Wire first = cutoff(CMD, data, 128);
  EXPECT_TRUE(has(first, "> SY 0x0"));
  ASSERT_EQ(kept().size(), 1u);
  std::string copy = kept()[0].substr(2);
  EXPECT_EQ(readfile(spool + "/" + PARTIAL_DIR + "/" + copy), data.substr(0, 128));
  EXPECT_EQ(partial().size(), 2u) << "the copy and its kept record, nothing else";
  EXPECT_TRUE(logged("(0) process: Keeping partly received file " + spool + "/" + PARTIAL_DIR + "/" +
                     copy + " (128 bytes) for a restart"));
  EXPECT_FALSE(exists(pub + "/in/r.bin"));

  // A run that starts meanwhile keeps it.
  sweeppartial();
  EXPECT_EQ(kept().size(), 1u);

  Wire second = rest(CMD, data, 128);
  EXPECT_TRUE(has(second, "> SY 0x80"));
  EXPECT_TRUE(has(second, "> CY"));
  EXPECT_EQ(readfile(pub + "/in/r.bin"), data);
  EXPECT_TRUE(partial().empty());
}

// Only the same S command from the same system takes the copy up; no
// restart without both conventions or without the sender's spool name.
TEST_F(Restart, NothingIsKeptOrTakenUpOutsideItsConditions) {
  const struct {
    const char *name;
    unsigned mask;
    const char *cmd;
    const char *yes;
    bool keeps;
  } cases[] = {
      {"sizes without restart", 01, CMD, "> SY", false},
      {"restart without sizes", 02, "S /x/r.bin ~/in/r.bin bob - D.kestrelA0001 0644", "> SY", false},
      {"no spool name", 07, "S /x/r.bin ~/in/r.bin bob - D.0 0644 \"\" 0xc8", "> SY", false},
      {"both", 07, CMD, "> SY 0x0", true},
  };
  std::string data = pattern(200);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    agree(c.mask);
    Wire w = cutoff(c.cmd, data, 64);
    EXPECT_TRUE(has(w, c.yes));
    EXPECT_EQ(kept().size(), c.keeps ? 1u : 0u);
  }
  // Another S command (another size) gets a new copy; the kept one stays.
  agree(07);
  Wire other = rest("S /x/r.bin ~/in/r.bin bob - D.kestrelA0001 0644 \"\" 0xc9", pattern(201), 0);
  EXPECT_TRUE(has(other, "> SY 0x0"));
  EXPECT_EQ(readfile(pub + "/in/r.bin"), pattern(201));
  EXPECT_EQ(kept().size(), 1u);
  // Another system's offer of the same command neither.
  snprintf(currentcall.remotename, sizeof currentcall.remotename, "merlin");
  Wire merlin = rest(CMD, data, 0);
  EXPECT_TRUE(has(merlin, "> SY 0x0"));
  EXPECT_EQ(kept().size(), 1u);
}

// A kept copy goes at the sweep once it is RESTART_KEEP seconds old.
TEST_F(Restart, OldKeptCopiesAreSwept) {
  agree(07);
  cutoff(CMD, pattern(200), 64);
  ASSERT_EQ(kept().size(), 1u);
  std::string name = spool + "/" + PARTIAL_DIR + "/" + kept()[0];
  struct timespec old[2];
  old[0].tv_sec = old[1].tv_sec = time(nullptr) - RESTART_KEEP - 60;
  old[0].tv_nsec = old[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), old, 0), 0);
  sweeppartial();
  EXPECT_TRUE(partial().empty());
}

// "Already received": a file received whole whose CY may not have reached
// the sender (the line dropped before its next message) is recorded; the
// same command offered again is answered SN8, once, with no data taken.
// The sender's next message drops the record; another size is another
// file.
class AlreadyReceived : public Restart {
 protected:
  // The remote offers cmd with its whole data; after our CY the line is
  // lost, or goes on with `after`.
  Wire whole(const std::string &cmd, const std::string &data, std::initializer_list<std::string> after) {
    plugfakepeer();
    resetxfer();
    remote({cmd});
    remote(after);
    remotefile(data);
    process(0);
    return wire();
  }
  std::vector<std::string> records() {
    std::vector<std::string> w;
    for (const std::string &n : partial())
      if (n.compare(0, 2, "W.") == 0) w.push_back(n);
    return w;
  }
};

TEST_F(AlreadyReceived, LostCYIsAnsweredSN8Once) {
  agree(07);
  std::string data = pattern(200);
  Wire first = whole(CMD, data, {});
  EXPECT_TRUE(has(first, "> CY"));
  EXPECT_EQ(readfile(pub + "/in/r.bin"), data);
  ASSERT_EQ(records().size(), 1u);
  // By hand: the record names the system and the whole command (blanks
  // written as \x20, as in every record of ".partial").
  EXPECT_EQ(readfile(spool + "/" + PARTIAL_DIR + "/" + records()[0]),
            "system kestrel\nline S\\x20/x/r.bin\\x20~/in/r.bin\\x20bob\\x20-\\x20D.kestrelA0001"
            "\\x200644\\x20\"\"\\x200xc8\n");
  sweeppartial();
  EXPECT_EQ(records().size(), 1u) << "a young record survives the sweep";
  writefile(pub + "/in/r.bin", "changed by its owner meanwhile");

  Wire again = whole(CMD, data, {"H", "HY"});
  EXPECT_TRUE(has(again, "> SN8"));
  EXPECT_FALSE(has(again, "> SY 0x0"));
  EXPECT_EQ(readfile(pub + "/in/r.bin"), "changed by its owner meanwhile");
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(logged("(0) rrfile: ~/in/r.bin was received whole in an earlier call, answered SN8"));

  // Offered a third time (the sender never read SN8): received anew.
  peer.packets.clear();
  Wire third = whole(CMD, data, {"H", "HY"});
  EXPECT_TRUE(has(third, "> SY 0x0"));
  EXPECT_EQ(readfile(pub + "/in/r.bin"), data);
}

TEST_F(AlreadyReceived, NoRecordOutsideItsConditions) {
  const struct {
    const char *name;
    unsigned mask;
    const char *cmd;
    std::initializer_list<std::string> after;
  } cases[] = {
      {"the sender's next message came", 07, CMD, {"H", "HY"}},
      {"restart not agreed", 01, CMD, {}},
      {"no spool name", 07, "S /x/r.bin ~/in/r.bin bob - D.0 0644 \"\" 0xc8", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    agree(c.mask);
    Wire w = whole(c.cmd, pattern(200), c.after);
    EXPECT_TRUE(has(w, "> CY"));
    EXPECT_TRUE(records().empty());
  }
  // A record is only for its own command: another size, another system.
  agree(07);
  whole(CMD, pattern(200), {});
  ASSERT_EQ(records().size(), 1u);
  Wire other = whole("S /x/r.bin ~/in/r.bin bob - D.kestrelA0001 0644 \"\" 0xc9", pattern(201), {});
  EXPECT_TRUE(has(other, "> SY 0x0"));
  snprintf(currentcall.remotename, sizeof currentcall.remotename, "merlin");
  Wire merlin = whole(CMD, pattern(200), {});
  EXPECT_TRUE(has(merlin, "> SY 0x0"));
  ASSERT_EQ(records().size(), 3u);
  // kestrel says it has nothing more to send: a file of its own whose CY
  // it missed would have come again before that, so its records go (else
  // a spool name it uses again could meet one); merlin's stays.
  snprintf(currentcall.remotename, sizeof currentcall.remotename, "kestrel");
  plugfakepeer();
  resetxfer();
  remote({"H", "HY"});
  process(0);
  EXPECT_TRUE(logged("(1) rfile: 2 record(s) of files received whole from kestrel dropped: it has "
                     "offered all it sends"));
  // merlin's is still there; old records go at the sweep.
  ASSERT_EQ(records().size(), 1u);
  EXPECT_NE(readfile(spool + "/" + PARTIAL_DIR + "/" + records()[0]).find("system merlin\n"), std::string::npos);
  for (const std::string &n : records()) {
    struct timespec old[2];
    old[0].tv_sec = old[1].tv_sec = time(nullptr) - RESTART_KEEP - 60;
    old[0].tv_nsec = old[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, (spool + "/" + PARTIAL_DIR + "/" + n).c_str(), old, 0), 0);
  }
  sweeppartial();
  EXPECT_TRUE(records().empty());
}

// A sender told SN8 by a peer that agreed on restart counts the file
// delivered: the line retired, its data file removed, nothing sent,
// nothing failed.  (Without restart agreed SN8 stays a refusal for good:
// Queue.TemporaryRefusalsStayQueuedPermanentOnesGoToTheFailedFile.)
TEST_F(Restart, SenderTakesSN8AsDelivered) {
  agree(07);
  std::string work = queuework("C.kestrelA0001", "S /home/alice/f.txt ~/f.txt alice -c D.abc 0640\n");
  writefile(spool + "/kestrel/D.abc", pattern(200));
  remote({"SN8", "HY"});
  process(1);
  EXPECT_EQ(peer.sentdata, "");
  EXPECT_FALSE(exists(work));
  EXPECT_FALSE(exists(spool + "/kestrel/D.abc"));
  EXPECT_FALSE(exists(spool + "/kestrel/failed"));
  EXPECT_TRUE(logged("(0) ssfile: ~/f.txt was received whole in an earlier call (SN8): delivered"));
}

// The sender seeks to the byte "SY 0xN" names; without restart agreed, or
// beyond the file's end, it cannot, and the conversation ends (the
// receiver would append what came).
TEST_F(Restart, SenderGoesOnFromTheByteTheReceiverHolds) {
  const std::string sline = "S /home/alice/f.txt ~/f.txt alice -c D.abc 0640";
  const struct {
    const char *name;
    unsigned mask;
    const char *yes;
    std::string sent;
  } cases[] = {
      {"from 0x40", 07, "SY 0x40", pattern(200).substr(64)},
      {"from 0", 07, "SY 0x0", pattern(200)},
      {"plain SY", 0, "SY", pattern(200)},
      {"restart not agreed", 01, "SY 0x40", ""},
      {"beyond the end", 07, "SY 0xc9", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    plugfakepeer();
    resetxfer();
    agree(c.mask);
    queuework("C.kestrelA0001", sline + "\n");
    writefile(spool + "/kestrel/D.abc", pattern(200));
    remote({c.yes, "CY", "HY"});
    peer.eofresults = {0};
    process(1);
    EXPECT_EQ(peer.sentdata, c.sent);
    EXPECT_EQ(exists(spool + "/kestrel/D.abc"), c.sent.empty());
  }
}

}  // namespace
