// Sizes in S and R commands between systems that agreed on them in the
// start-up messages: what goes on the wire (worked out by hand), what is
// refused before any data, and what an old peer still sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/failedwork.h"
#include "transfer/filemode.h"
#include "transfer/progress.h"
#include "xferfixture.h"

namespace {

using Wire = std::vector<std::string>;
const Wire HANGUP = {"< H", "> HY", "< HY", "close"};

void agree(unsigned peermask) {
  currentcall.features.peersentmask = peermask != 0;
  currentcall.features.peermask = peermask;
  currentcall.features.mask = peermask & OURFEATURES;
}

// Size words, hexadecimal after 0x and decimal otherwise, and the lines
// written with them.
TEST(SizeWords, ReadAndWritten) {
  const struct {
    const char *line;
    bool present;
    uint64_t size;
  } sizes[] = {
      {"S /a ~/b bob -c D.0 0644 \"\" 0x1000", true, 4096},
      {"S /a ~/b bob -c D.0 0644 dummy 0X1f", true, 31},
      {"S /a ~/b bob -c D.0 0644 \"\" 4096", true, 4096},
      {"S /a ~/b bob -c D.0 0644 0x10", true, 16},
      {"S /a ~/b bob -c D.0 0644 \"\" 0x", false, 0},
      {"S /a ~/b bob -c D.0 0644 \"\" 0x1g", false, 0},
      {"S /a ~/b bob -c D.0 0644 \"\" 0x10000000000000000", false, 0},  // 17 digits
      {"S /a ~/b bob -c D.0 0644 \"\" 18446744073709551616", false, 0},  // 2^64
      {"S /a ~/b bob -c D.0 0644 \"\" 0xffffffffffffffff", true, UINT64_MAX},
  };
  for (const auto &c : sizes) {
    uint64_t size = 0;
    EXPECT_EQ(commandsize(c.line, &size), c.present) << c.line;
    if (c.present) {
      EXPECT_EQ(size, c.size) << c.line;
    }
  }
  const struct {
    const char *line;
    uint64_t size;
    bool decimal;
    const char *sent;  // "" : -1
  } commands[] = {
      {"S /a ~/b bob -c D.abc 0644", 100, false, "S /a ~/b bob -c D.abc 0644 \"\" 0x64"},
      {"S /a ~/b bob -c D.abc 0644", 100, true, "S /a ~/b bob -c D.abc 0644 \"\" 100"},
      {"S /a ~/b bob -c D.abc 0644 carol", 0, false, "S /a ~/b bob -c D.abc 0644 carol 0x0"},
      {"S  /a\t~/b bob -c D.abc 0600 carol 77", 255, false, "S /a ~/b bob -c D.abc 0600 carol 0xff"},
      {"S /a ~/b bob -c D.abc", 100, false, ""},  // no mode word: no size
  };
  for (const auto &c : commands) {
    char out[256];
    int n = sizedcommand(c.line, c.size, c.decimal, out, sizeof out, 255);
    if (*c.sent) {
      EXPECT_EQ(std::string(out), c.sent) << c.line;
      EXPECT_EQ(n, static_cast<int>(strlen(c.sent)));
    } else {
      EXPECT_EQ(n, -1) << c.line;
    }
  }
  char out[256];
  EXPECT_EQ(sizedcommand("S /a ~/b bob -c D.abc 0644", 100, false, out, sizeof out, 30), -1);
  EXPECT_GT(sizedrequest("R /pub/x ~/in/ alice -", 1048576, false, out, sizeof out, 255), 0);
  EXPECT_STREQ(out, "R /pub/x ~/in/ alice - 0x100000");
  EXPECT_GT(sizedrequest("R /pub/x ~/in/ alice - D.0", 1000, true, out, sizeof out, 255), 0);
  EXPECT_STREQ(out, "R /pub/x ~/in/ alice - 1000");
  uint64_t max = 0;
  EXPECT_TRUE(requestsize("R /pub/x ~/in/ alice - 0x400", &max));
  EXPECT_EQ(max, 1024u);
  EXPECT_FALSE(requestsize("R /pub/x ~/in/ alice - D.0", &max));
  EXPECT_FALSE(requestsize("R /pub/x ~/in/ alice -", &max));
}

class Sizes : public XferTest {
 protected:
  std::string spoolcopy;
  std::string work;
  void queuesend(const std::string &line, const std::string &data) {
    spoolcopy = spool + "/kestrel/D.abc";
    work = queuework("C.kestrelA0001", line + "\n");
    writefile(spoolcopy, data);
  }
  // One command from the remote, then its hang-up; the wire between them.
  // served: an R command answered "RY", whose data the remote takes ("CY").
  Wire onecommand(const std::string &cmd, const std::string &data = "", bool served = false) {
    plugfakepeer();
    resetxfer();
    remote({cmd, "H", "HY"});
    if (cmd[0] == 'S') remotefile(data);
    if (served) {
      peer.messages.insert(peer.messages.begin() + 1, "CY");
      peer.eofresults = {0};
    }
    process(0);
    Wire w = wire();
    size_t n = w.size() >= HANGUP.size() + 3 ? w.size() - HANGUP.size() : w.size();
    EXPECT_EQ(Wire(w.begin() + static_cast<long>(n), w.end()), HANGUP) << cmd;
    return Wire(w.begin() + 3, w.begin() + static_cast<long>(n));
  }
};

const char SLINE[] = "S /home/alice/f.txt ~/f.txt alice -c D.abc 0640";

// The sender announces the size only to a peer that agreed on sizes, in
// hexadecimal or, when the peer asked for it, in decimal; the refusals
// before the data keep the job (SN6) or fail it (SN7).
TEST_F(Sizes, SenderAnnouncesTheSizeAndReadsTheRefusals) {
  const struct {
    const char *name;
    unsigned peermask;
    const char *line;   // the work line
    const char *reply;
    std::string sent;   // the S command on the wire
    bool kept;          // the job stays queued (no failed entry)
  } cases[] = {
      {"old peer", 0, SLINE, "SN6", SLINE, true},
      {"sizes, hexadecimal", 07, SLINE, "SN7", std::string(SLINE) + " \"\" 0x12c", false},
      {"sizes, decimal", 011, SLINE, "SN6", std::string(SLINE) + " \"\" 300", true},
      {"notify kept", 01, "S /home/alice/f.txt ~/f.txt alice -c D.abc 0640 carol", "SN7",
       "S /home/alice/f.txt ~/f.txt alice -c D.abc 0640 carol 0x12c", false},
      {"no mode: no size", 01, "S /home/alice/f.txt ~/f.txt alice -c D.abc", "SN6",
       "S /home/alice/f.txt ~/f.txt alice -c D.abc", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    plugfakepeer();
    resetxfer();
    currentcall.features = CallFeatures();
    std::string cmd = "rm -rf '" + spool + "/kestrel'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    agree(c.peermask);
    queuesend(c.line, std::string(300, 's'));
    remote({c.reply, "HY"});
    process(1);
    EXPECT_EQ(wire(), (Wire{"open", "file", "> " + c.sent, std::string("< ") + c.reply, "> H", "< HY",
                            "> HY", "close"}));
    EXPECT_TRUE(exists(spoolcopy));
    EXPECT_EQ(readfailed("kestrel").empty(), c.kept);
    EXPECT_EQ(exists(work), c.kept);
  }
}

// A file larger than the peer's -U limit is never offered; one at the
// limit goes.
TEST_F(Sizes, FileOverThePeersLimitIsNeverOffered) {
  currentcall.features.peerlimit = 512;
  queuesend(SLINE, std::string(513, 'x'));
  remote({"HY"});
  process(1);
  EXPECT_EQ(wire(), (Wire{"open", "file", "> H", "< HY", "> HY", "close"}));
  EXPECT_TRUE(logged("(0) ssfile: ~/f.txt has 513 bytes, more than the 512 kestrel takes: not offered"));
  std::vector<FailedJob> failed = readfailed("kestrel");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].reason, "larger than the remote system takes");
  EXPECT_TRUE(exists(spoolcopy));

  plugfakepeer();
  resetxfer();
  queuesend(SLINE, std::string(512, 'x'));
  remote({"SY", "CY", "HY"});
  peer.eofresults = {0};
  process(1);
  EXPECT_EQ(peer.sentdata.size(), 512u);
  EXPECT_FALSE(exists(spoolcopy));
}

// The receiver: over maxfilesize (which our -U announced) is SN7 in either
// notation; no room now is SN6 for a peer that agreed on sizes and SN4
// for any other; a file that fits is taken, with its announced size as
// the total of the progress report.
TEST_F(Sizes, ReceiverRefusesBeforeTheData) {
  mkdir((pub + "/in").c_str(), 0755);
  settings.maxfilesize = "100";
  agree(07);
  EXPECT_EQ(onecommand("S /x/a ~/in/big bob - D.0 0644 \"\" 0x65"), Wire{"> SN7"});
  EXPECT_EQ(onecommand("S /x/a ~/in/big bob - D.0 0644 dummy 101"), Wire{"> SN7"});
  EXPECT_FALSE(exists(pub + "/in/big"));

  uint64_t total = 0;
  peer.onpacket = nullptr;
  plugfakepeer();
  resetxfer();
  remote({"S /x/a ~/in/fits bob - D.0 0644 \"\" 0x64", "H", "HY"});
  remotefile(std::string(100, 'f'));
  peer.onpacket = [&total] { total = progress.total; };
  process(0);
  EXPECT_EQ(readfile(pub + "/in/fits"), std::string(100, 'f'));
  EXPECT_EQ(total, 100u);

  settings.maxfilesize.reset();
  settings.keepfree = "999999999G";
  EXPECT_EQ(onecommand("S /x/a ~/in/room bob - D.0 0644 \"\" 0x10"), Wire{"> SN6"});
  agree(0);
  EXPECT_EQ(onecommand("S /x/a ~/in/room bob - D.0 0644"), Wire{"> SN4"});
  EXPECT_FALSE(exists(pub + "/in/room"));
}

// R carries MAXSIZE to a peer that agreed on sizes and we have a limit;
// the serving side answers RN6 to a request for a larger file.
TEST_F(Sizes, RequestCarriesItsLimitAndTheServerRefusesLarger) {
  settings.maxfilesize = "1K";
  agree(07);
  std::string rline = "R /pub/remote.txt " + top + "/in/ alice -";
  work = queuework("C.kestrelA0004", rline + "\n");
  remote({"RN6", "HY"});
  process(1);
  EXPECT_EQ(wire(), (Wire{"open", "file", "> " + rline + " 0x400", "< RN6", "> H", "< HY", "> HY",
                          "close"}));
  EXPECT_EQ(readfailed("kestrel").size(), 1u);

  writefile(pub + "/big.txt", std::string(200, 'b'));
  EXPECT_EQ(onecommand("R ~/big.txt ~/x alice - 0xc7"), Wire{"> RN6"});
  EXPECT_TRUE(logged("(0) rsfile: ~/big.txt has 200 bytes, more than the 199 the remote accepts, "
                     "refused"));
  Wire served = onecommand("R ~/big.txt ~/x alice - 200", "", true);
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served[0].compare(0, 4, "> RY"), 0);
  // Without sizes agreed the word is not read.
  agree(0);
  served = onecommand("R ~/big.txt ~/x alice - 0xc7", "", true);
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served[0].compare(0, 4, "> RY"), 0);
}

// RY carries the served file's size after its mode to a requester that
// agreed on sizes (decimal when it asked); the requester takes it as its
// progress total.  Others see "RY MODE" as before.
TEST_F(Sizes, ServedFileAnnouncesItsSize) {
  writefile(pub + "/big.txt", std::string(200, 'b'));
  chmod((pub + "/big.txt").c_str(), 0644);
  const struct {
    unsigned mask;
    const char *ry;
  } cases[] = {{07, "> RY 0644 0xc8"}, {011, "> RY 0644 200"}, {0, "> RY 0644"}, {02, "> RY 0644"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ry);
    agree(c.mask);
    Wire served = onecommand("R ~/big.txt ~/x alice -", "", true);
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(served[0], c.ry);
  }
  const struct {
    const char *reply;
    bool present;
    uint64_t size;
  } replies[] = {
      {"RY 0644 0xc8", true, 200}, {"RY 0600 200", true, 200}, {"RY 0644", false, 0},
      {"RY", false, 0},           {"RY 0x10", false, 0},      {"RN2 0644 0x10", false, 0},
  };
  for (const auto &r : replies) {
    uint64_t size = 0;
    EXPECT_EQ(replysize(r.reply, &size), r.present) << r.reply;
    if (r.present) {
      EXPECT_EQ(size, r.size) << r.reply;
    }
  }
  // The requester's progress total.
  agree(07);
  std::string rline = "R /pub/remote.txt " + top + "/in/ alice -";
  work = queuework("C.kestrelA0005", rline + "\n");
  remote({"RY 0644 0x5", "HY"});
  remotefile("hello");
  uint64_t total = 0;
  peer.onpacket = [&] { total = xferctx().announced; };
  process(1);
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(readfile(top + "/in/remote.txt"), "hello");
}

}  // namespace
