// What a remote may touch, as the kernel resolves it: symbolic links and
// odd spellings do not lead out of the grants, a destination is checked
// before "SY", temporary names cannot be planted, modes are set whatever
// the umask, and the spool limits hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "security/confine.h"
#include "support/failedwork.h"
#include "transfer/filemode.h"
#include "transfer/receive.h"
#include "transfer/spoollimits.h"
#include "transfer/tempfile.h"
#include "xferfixture.h"

namespace {

using Wire = std::vector<std::string>;

const Wire HANGUP = {"< H", "> HY", "< HY", "close"};

mode_t modeof(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Grants : public XferTest {
 protected:
  std::string outside;  // a directory no grant covers
  void SetUp() override {
    XferTest::SetUp();
    resetconfine();
    outside = top + "/outside";
    mkdir(outside.c_str(), 0755);
    mkdir((pub + "/in").c_str(), 0755);
    writefile(outside + "/secret", "secret");
  }
  void TearDown() override {
    resetconfine();
    XferTest::TearDown();
  }
  // One command from the remote, then its hang-up request; the wire
  // between the command and the hang-up.
  // served: an R command that is answered "RY" (the remote then says
  // "CY" for the file).
  Wire onecommand(const std::string &cmd, const std::string &data = "", bool served = false) {
    std::function<void()> watch = peer.onpacket;  // kept from one call to the next
    plugfakepeer();
    peer.onpacket = watch;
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

// pub/link leads to a directory outside, pub/flink to a file outside,
// pub/in/up back into the public directory: none of them is followed,
// whether openat2 or the component walk resolves the name.
TEST_F(Grants, SymbolicLinksDoNotLeadOutOfTheGrant) {
  ASSERT_EQ(symlink(outside.c_str(), (pub + "/link").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/secret").c_str(), (pub + "/flink").c_str()), 0);
  ASSERT_EQ(symlink("..", (pub + "/in/up").c_str()), 0);
  writefile(pub + "/ok.txt", "fine");
  const struct {
    std::string cmd;
    Wire reply;
  } cases[] = {
      {"R ~/link/secret /x bob -", {"> RN2"}},
      {"R ~/flink /x bob -", {"> RN2"}},
      {"R ~/in/up/ok.txt /x bob -", {"> RN2"}},
      {"S /x/a ~/link/evil bob - D.0", {"> SN2"}},
      {"S /x/a ~/link/new/deep/evil bob - D.0", {"> SN2"}},
      {"S /x/a ~/flink bob - D.0", {"> SN2"}},
      {"S /x/a ~/in/up/ok.txt bob - D.0", {"> SN2"}},
      {"R ~/ok.txt /x bob -", {"> RY 0644", "data 4", "eof 0", "< CY"}},
  };
  for (bool walk : {false, true}) {
    confinestate.noopenat2 = walk;
    for (const auto &c : cases) {
      SCOPED_TRACE(c.cmd + (walk ? " (walk)" : " (openat2)"));
      chmod((pub + "/ok.txt").c_str(), 0644);
      EXPECT_EQ(onecommand(c.cmd, "evil", c.reply.size() > 1), c.reply);
      EXPECT_EQ(listdir(outside), std::vector<std::string>{"secret"});
      EXPECT_EQ(readfile(outside + "/secret"), "secret");
      EXPECT_EQ(readfile(pub + "/ok.txt"), "fine");
    }
  }
  EXPECT_TRUE(logged("(0) rsfile: ~/link/secret (" + pub +
                     "/link/secret) is reached through a symbolic link, refused"));
  EXPECT_TRUE(logged("(0) rrfile: destination " + pub + "/flink (" + pub +
                     "/flink) refused: a symbolic link is on the way"));
}

// READ and WRITE granted on the public directory, denied on its private
// part: no spelling of a name reaches into it.
TEST_F(Grants, DenyEntriesHoldWhateverTheSpelling) {
  std::string priv = pub + "/private";
  mkdir(priv.c_str(), 0755);
  writefile(priv + "/secret", "private");
  security.dirlist = {DirAccess{pub, READ, 1}, DirAccess{pub, WRITE, 1},
                      DirAccess{priv, READ, 0}, DirAccess{priv, WRITE, 0}};
  const std::string spellings[] = {"~/./private/", "~//private/", pub + "//private/",
                                   pub + "/./private/", pub + "/private/./", pub + "/private//"};
  for (const std::string &sp : spellings) {
    SCOPED_TRACE(sp);
    EXPECT_EQ(onecommand("R " + sp + "secret /x bob -"), Wire{"> RN2"});
    EXPECT_EQ(onecommand("S /x/a " + sp + "x bob - D.0", "data"), Wire{"> SN2"});
    EXPECT_EQ(listdir(priv), std::vector<std::string>{"secret"});
  }
  // The spellings themselves are fine where the grant holds.
  EXPECT_EQ(onecommand("S /x/a ~/.//in/./y bob - D.0", "data"),
            (Wire{"> SY", "pkt 4", "pkt eof", "> CY"}));
  EXPECT_EQ(readfile(pub + "/in/y"), "data");
}

// Before "SY" the destination is checked as an open for writing would be:
// a refusal after the data would cost the sender its copy.
TEST_F(Grants, DestinationIsCheckedBeforeTheData) {
  // A directory receives the sender's last name, "a": a directory too.
  mkdir((pub + "/longdirectoryname").c_str(), 0755);
  mkdir((pub + "/longdirectoryname/a").c_str(), 0755);
  writefile(pub + "/in/ro.txt", "read only");
  chmod((pub + "/in/ro.txt").c_str(), 0444);
  mkfifo((pub + "/in/pipe").c_str(), 0644);
  mkdir((pub + "/locked").c_str(), 0555);
  writefile(pub + "/plain", "x");
  const struct {
    std::string tofile, words;
  } cases[] = {
      {"~/longdirectoryname", "the name is a directory"},
      {"~/in/ro.txt", "the file may not be written"},
      {"~/in/pipe", "the name is not a regular file"},
      {"~/locked/f.txt", "the file may not be written"},
      {"~/plain/f.txt", "its directory cannot be opened or created"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tofile);
    std::string before = logtext();
    EXPECT_EQ(onecommand("S /x/a " + c.tofile + " bob - D.0", "new data"), Wire{"> SN4"});
    std::string added = logtext().substr(before.size());
    EXPECT_NE(added.find(") refused: " + c.words + "\n"), std::string::npos) << added;
  }
  EXPECT_EQ(readfile(pub + "/in/ro.txt"), "read only");
  EXPECT_EQ(modeof(pub + "/in/ro.txt"), 0444u);
  EXPECT_EQ(listdir(pub + "/locked"), std::vector<std::string>{});
  EXPECT_EQ(listdir(pub + "/longdirectoryname"), std::vector<std::string>{"a"});
  EXPECT_EQ(listdir(pub + "/longdirectoryname/a"), std::vector<std::string>{});
  // A writable file of the name is replaced.
  chmod((pub + "/in/ro.txt").c_str(), 0644);
  EXPECT_EQ(onecommand("S /x/a ~/in/ro.txt bob - D.0", "new"),
            (Wire{"> SY", "pkt 3", "pkt eof", "> CY"}));
  EXPECT_EQ(readfile(pub + "/in/ro.txt"), "new");
}

// Files a local user puts in the way of the old counted names block
// nothing: the names are random and created exclusively, and the copies
// are made in the spool, never in the destination directory.
TEST_F(Grants, TemporaryNamesCannotBePlanted) {
  mkdir((spool + "/.partial").c_str(), 0700);
  for (int i = 1; i <= 200; i++) {
    std::string n = "/TMP" + std::to_string(i) + ".$$$";
    writefile(pub + "/in" + n, "planted");
    writefile(spool + n, "planted");
    writefile(spool + "/.partial" + n, "planted");
  }
  std::vector<std::string> temps;
  peer.onpacket = [&] {
    for (const std::string &dir : {pub + "/in", spool, spool + "/.partial"})
      for (const std::string &n : listdir(dir))
        if (istempname(n) && std::find(temps.begin(), temps.end(), dir + "/" + n) == temps.end())
          temps.push_back(dir + "/" + n);
  };
  EXPECT_EQ(onecommand("S /x/a ~/in/f.txt bob - D.0", "arrived"),
            (Wire{"> SY", "pkt 7", "pkt eof", "> CY"}));
  EXPECT_EQ(readfile(pub + "/in/f.txt"), "arrived");
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_EQ(temps[0].substr(0, spool.size() + 13), spool + "/.partial/TMP");
  EXPECT_EQ(modeof(temps[0]), 0u) << "gone";
  EXPECT_EQ(listdir(pub + "/in").size(), 201u);
  temps.clear();
  EXPECT_EQ(onecommand("S /x/a D.abc bob - D.abc", "spooled"),
            (Wire{"> SY", "pkt 7", "pkt eof", "> CY"}));
  EXPECT_EQ(readfile(spool + "/kestrel/D.abc"), "spooled");
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_EQ(temps[0].substr(0, spool.size() + 13), spool + "/.partial/TMP");
  EXPECT_EQ(listdir(spool).size(), 200u + 2u);  // and kestrel/, .partial/
  EXPECT_EQ(listdir(spool + "/.partial").size(), 200u);
  EXPECT_TRUE(istempname("TMPabcdEFG9.$$$"));
  EXPECT_FALSE(istempname("TMP1.$$$"));
  EXPECT_FALSE(istempname("TMPabcdEFG9.$$"));
  EXPECT_FALSE(istempname("TMPabc/EFG9.$$$"));
}

// The announced mode limited as a umask of 022 would, whatever our umask;
// spool files and directories are the spool owner's alone.
TEST_F(Grants, ModesOfReceivedFilesAndDirectories) {
  mode_t old = umask(0);
  const struct {
    std::string tofile, tail;
    std::string final;
    mode_t mode;
  } cases[] = {
      {"~/in/a", "D.0 0755", "/in/a", 0755},
      {"~/in/b", "D.0 0666", "/in/b", 0644},
      {"~/in/c", "D.0 04755", "/in/c", 0755},  // no set-id bits
      {"~/in/d", "D.0 0600 bob", "/in/d", 0600},
      {"~/in/e", "D.0", "/in/e", 0644},       // no mode word
      {"~/in/f", "D.0 rw-r--r--", "/in/f", 0644},
      {"~/in/g", "D.0 0999", "/in/g", 0644},
      {"~/made/h", "D.0 0640", "/made/h", 0640},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tofile + " " + c.tail);
    EXPECT_EQ(onecommand("S /x/a " + c.tofile + " bob - " + c.tail, "m"),
              (Wire{"> SY", "pkt 1", "pkt eof", "> CY"}));
    EXPECT_EQ(modeof(pub + c.final), c.mode);
  }
  EXPECT_EQ(modeof(pub + "/made"), 0755u);
  // A spool file: 0600 whatever was announced, in directories of 0700.
  EXPECT_EQ(onecommand("S /x/a D.kestrelB0042 bob - D.kestrelB0042 0666", "s"),
            (Wire{"> SY", "pkt 1", "pkt eof", "> CY"}));
  umask(old);
  EXPECT_EQ(modeof(spool + "/kestrel/D/6$1o(xy"), 0600u);
  EXPECT_EQ(modeof(spool + "/kestrel/D"), 0700u);
  EXPECT_EQ(modeof(spool + "/kestrel"), 0700u);
}

// As master: "RY" with or without a mode, used as an S command's would be.
TEST_F(Grants, RequestedFileTakesTheModeOfTheReply) {
  mode_t old = umask(0);
  const struct {
    std::string reply;
    mode_t mode;
  } cases[] = {{"RY 0750", 0750}, {"RY", 0644}, {"RY 0666", 0644}, {"RY junk", 0644}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    plugfakepeer();
    resetxfer();
    resetworkscan();
    std::string got = pub + "/got" + std::to_string(++n);
    std::string line = "R /remote/f " + got + " bob -";
    queuework("C.kestrelA000" + std::to_string(n), line + "\n");
    remote({c.reply, "HY"});
    remotefile("requested");
    process(1);
    EXPECT_EQ(wire(), (Wire{"open", "file", "> " + line, "< " + c.reply, "pkt 9", "pkt eof",
                            "> CY", "> H", "< HY", "> HY", "close"}));
    EXPECT_EQ(readfile(got), "requested");
    EXPECT_EQ(modeof(got), c.mode);
  }
  umask(old);
}

// As master: a destination that could not be stored is not asked for;
// the line goes to the failed work and the rest of the work goes on.  A
// request refused after the destination was made ready leaves nothing.
TEST_F(Grants, RequestForADestinationThatCannotBeStoredIsNotSent) {
  writefile(pub + "/plain", "a file, not a directory");
  std::string bad = "R /remote/f " + pub + "/plain/x bob -";
  std::string refused = "R /remote/g " + pub + "/g.txt bob -";
  std::string good = "R /remote/h " + pub + "/h.txt bob -";
  queuework("C.kestrelA0001", bad + "\n" + refused + "\n" + good + "\n");
  remote({"RN2", "RY 0600", "HY"});
  remotefile("fetched");
  process(1);
  // One "file" per line taken; the first line sends nothing.
  EXPECT_EQ(wire(), (Wire{"open", "file", "file", "> " + refused, "< RN2", "file", "> " + good,
                          "< RY 0600", "pkt 7", "pkt eof", "> CY", "> H", "< HY", "> HY",
                          "close"}));
  EXPECT_EQ(readfile(pub + "/h.txt"), "fetched");
  EXPECT_EQ(modeof(pub + "/h.txt"), 0600u);
  EXPECT_EQ(listdir(pub), (std::vector<std::string>{"h.txt", "in", "plain"}));
  std::vector<FailedJob> failed = readfailed("kestrel");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].line, bad);
  EXPECT_EQ(failed[0].reason,
            "cannot create " + pub + "/plain/x: its directory cannot be opened or created");
  EXPECT_EQ(failed[1].line, refused);
  EXPECT_EQ(failed[1].reason, "RN2");
}

// Our own request says the same to us: with "f" a missing local directory
// is not made and nothing is asked for; without it (or with "d") it is.
TEST_F(Grants, RequestWithFNeedsItsLocalDirectory) {
  std::string strict = "R /remote/f " + pub + "/m1/f.txt bob -f";
  std::string plain = "R /remote/g " + pub + "/m2/g.txt bob -";
  std::string both = "R /remote/h " + pub + "/m3/h.txt bob -df";
  queuework("C.kestrelA0001", strict + "\n" + plain + "\n" + both + "\n");
  remote({"RY 0644", "RY 0644", "HY"});
  remotefile("g");
  remotefile("h");
  process(1);
  EXPECT_EQ(wire(), (Wire{"open", "file", "file", "> " + plain, "< RY 0644", "pkt 1", "pkt eof",
                          "> CY", "file", "> " + both, "< RY 0644", "pkt 1", "pkt eof", "> CY",
                          "> H", "< HY", "> HY", "close"}));
  EXPECT_FALSE(exists(pub + "/m1"));
  EXPECT_EQ(readfile(pub + "/m2/g.txt"), "g");
  EXPECT_EQ(readfile(pub + "/m3/h.txt"), "h");
  std::vector<FailedJob> failed = readfailed("kestrel");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].line, strict);
  EXPECT_EQ(failed[0].reason, "cannot create " + pub + "/m1/f.txt: its directory does not exist");
}

// Options: "f" asks for a failure when the directory is missing.
TEST_F(Grants, MissingDirectoriesAreMadeUnlessTheOptionsSayF) {
  EXPECT_EQ(onecommand("S /x/a ~/n1/a bob -f D.0", "x"), Wire{"> SN4"});
  EXPECT_EQ(onecommand("S /x/a ~/n1/a bob -cf D.0", "x"), Wire{"> SN4"});
  EXPECT_FALSE(exists(pub + "/n1"));
  EXPECT_TRUE(logged("(0) rrfile: destination " + pub + "/n1/a (" + pub +
                     "/n1/a) refused: its directory does not exist"));
  EXPECT_EQ(onecommand("S /x/a ~/n2/b/a bob -c D.0", "x"),
            (Wire{"> SY", "pkt 1", "pkt eof", "> CY"}));
  EXPECT_EQ(readfile(pub + "/n2/b/a"), "x");
  // Outside the grants nothing is made.
  EXPECT_EQ(onecommand("S /x/a " + top + "/n3/a bob - D.0", "x"), Wire{"> SN2"});
  EXPECT_FALSE(exists(top + "/n3"));
}

TEST_F(Grants, FileLargerThanTheLimitIsRefusedOrDeleted) {
  settings.maxfilesize = "100";
  // Announced too large: refused for good before the data.
  EXPECT_EQ(onecommand("S /x/a ~/in/big bob - D.0 0644 bob 101"), Wire{"> SN7"});
  EXPECT_EQ(onecommand("S /x/a ~/in/big bob - D.0 0644 101"), Wire{"> SN7"});
  EXPECT_TRUE(logged("(0) rrfile: " + pub + "/in/big announced with 101 bytes, more than the "
                     "100 allowed, refused"));
  // Exactly at the limit: kept.
  EXPECT_EQ(onecommand("S /x/a ~/in/fits bob - D.0 0644 100", std::string(100, 'f')),
            (Wire{"> SY", "pkt 64", "pkt 36", "pkt eof", "> CY"}));
  EXPECT_EQ(readfile(pub + "/in/fits"), std::string(100, 'f'));
  // Found too large while it arrives: read to its end, "CN", deleted; the
  // conversation goes on.
  plugfakepeer();
  resetxfer();
  currentcall.callstats = CallStats();
  std::string cmd = "S /x/a ~/in/big bob - D.0";
  remote({cmd, "H", "HY"});
  remotefile(std::string(101, 'b'));
  process(0);
  EXPECT_EQ(wire(), (Wire{"open", "< " + cmd, "file", "> SY", "pkt 64", "pkt 37", "pkt eof",
                          "> CN", "< H", "> HY", "< HY", "close"}));
  EXPECT_TRUE(logged("(0) rdata: " + pub + "/in/big is larger than the 100 bytes allowed, "
                     "not kept"));
  EXPECT_EQ(listdir(pub + "/in"), std::vector<std::string>{"fits"});
  EXPECT_EQ(currentcall.callstats.filesrecv, 0);
}

TEST_F(Grants, FreeSpaceReserveRefusesForNow) {
  struct {
    const char *keepfree;
    int16_t percent;
  } cases[] = {{"1000000G", 0}, {"0", 100}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keepfree);
    settings.keepfree = c.keepfree;
    settings.keepfreepercent = c.percent;
    EXPECT_EQ(onecommand("S /x/a ~/in/f bob - D.0", "x"), Wire{"> SN4"});
    EXPECT_EQ(onecommand("S /x/a D.abc bob - D.abc", "x"), Wire{"> SN4"});
  }
  EXPECT_TRUE(logged("(0) rrfile: destination " + pub + "/in/f (" + pub +
                     "/in/f) refused: the file system is below its free-space reserve"));
  EXPECT_EQ(listdir(pub + "/in"), std::vector<std::string>{});
  settings.keepfree = "0";
  settings.keepfreepercent = 0;
  EXPECT_EQ(onecommand("S /x/a ~/in/f bob - D.0", "x"), (Wire{"> SY", "pkt 1", "pkt eof", "> CY"}));
}

// The break handler's clean-up: a file being received loses its partial
// copy, with a log line.
TEST_F(Grants, BreakRemovesThePartialCopy) {
  snprintf(xferctx().cmdline, sizeof xferctx().cmdline, "S /x/a ~/in/f bob - D.0");
  splitxfercmd(xferctx().cmdline, &xferctx().xfercmd);
  ASSERT_EQ(rrfile(), 'p');
  ASSERT_TRUE(xferctx().usetemp);
  std::string temp = xferctx().tempname;
  ASSERT_TRUE(exists(temp));
  fputs("partial", xferctx().xferfile);
  droppartial();
  EXPECT_FALSE(exists(temp));
  EXPECT_EQ(listdir(pub + "/in"), std::vector<std::string>{});
  EXPECT_EQ(xferctx().xferfile, nullptr);
  EXPECT_TRUE(logged("(0) process: Deleting partly received file " + temp));
  droppartial();  // nothing left to do
}

// Every way a command can end closes the directories it opened.
TEST_F(Grants, NoDescriptorIsLeftOpen) {
  ASSERT_EQ(symlink(outside.c_str(), (pub + "/link").c_str()), 0);
  writefile(pub + "/in/ro.txt", "r");
  chmod((pub + "/in/ro.txt").c_str(), 0444);
  writefile(pub + "/in/served", "s");
  settings.maxfilesize = "10";
  auto openfds = [] { return listdir("/proc/self/fd").size(); };
  size_t before = openfds();
  onecommand("S /x/a ~/in/ok bob - D.0", "fine");
  onecommand("S /x/a D.abc bob - D.abc", "spool");
  onecommand("S /x/a ~/link/x bob - D.0", "x");
  onecommand("S /x/a ~/in/ro.txt bob - D.0", "x");
  onecommand("S /x/a ~/nodir/x bob -f D.0", "x");
  onecommand("R ~/in/served /x bob -", "", true);
  onecommand("R ~/link/secret /x bob -");
  plugfakepeer();
  resetxfer();
  remote({"S /x/a ~/in/big bob - D.0"});
  remotefile(std::string(11, 'b'));  // "CN"
  process(0);
  plugfakepeer();
  resetxfer();
  remote({"S /x/a ~/in/cut bob - D.0"});
  peer.packets.push_back({0, "part"});  // the line goes in mid-file
  process(0);
  EXPECT_EQ(openfds(), before);
  EXPECT_EQ(readfile(pub + "/in/ok"), "fine");
  EXPECT_FALSE(exists(pub + "/in/cut"));
}

TEST(FileModes, WordsOfCommandsAndReplies) {
  const struct {
    const char *line;
    int mode;
  } commands[] = {
      {"S /a ~/b bob -c D.0 0644", 0644},
      {"S /a ~/b bob -c D.0 644 bob", 0644},
      {"S /a ~/b bob -c D.0 100755", 0755},  // type bits dropped
      {"S /a ~/b bob -c D.0", -1},
      {"S /a ~/b bob -c D.0 ", -1},
      {"S /a ~/b bob -c D.0 0x1ed", -1},
      {"S /a ~/b bob -c D.0 12345678", -1},  // more than 7 digits
      {"S /a ~/b bob -c D.0 0648", -1},
      {"S", -1},
      {"", -1},
  };
  for (const auto &c : commands) EXPECT_EQ(commandmode(c.line), c.mode) << c.line;
  const struct {
    const char *reply;
    int mode;
  } replies[] = {{"RY 0644", 0644}, {"RY 0", 0}, {"RY", -1}, {"RY  0755 x", 0755},
                 {"RN2", -1},       {"RYx", -1}, {"RY 9", -1}};
  for (const auto &r : replies) EXPECT_EQ(replymode(r.reply), r.mode) << r.reply;
  const struct {
    const char *line;
    bool present;
    uint64_t size;
  } sizes[] = {
      {"S /a ~/b bob -c D.0 0644 bob 4096", true, 4096},
      {"S /a ~/b bob -c D.0 0644 4096", true, 4096},
      {"S /a ~/b bob -c D.0 0644 bob", false, 0},
      {"S /a ~/b bob -c D.0 0644 bob x12", false, 0},
      {"S /a ~/b bob -c D.0 4096", false, 0},  // no mode: no size either
  };
  for (const auto &c : sizes) {
    uint64_t size = 0;
    EXPECT_EQ(commandsize(c.line, &size), c.present) << c.line;
    if (c.present) {
      EXPECT_EQ(size, c.size) << c.line;
    }
  }
  EXPECT_EQ(deliverymode(-1), 0644u);
  EXPECT_EQ(deliverymode(0777), 0755u);
  EXPECT_EQ(deliverymode(0604), 0604u);
  char buf[16];
  formatreply(buf, sizeof buf, S_IFREG | 0755);
  EXPECT_STREQ(buf, "RY 0755");
  formatreply(buf, sizeof buf, 04640);
  EXPECT_STREQ(buf, "RY 0640");
}

TEST(SpoolLimits, SizesWithUnits) {
  const struct {
    const char *text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {"0", true, 0},          {"123", true, 123},
      {"64K", true, 65536},    {"64k", true, 65536},
      {"100M", true, 104857600}, {"2G", true, 2147483648ull},
      {"", false, 0},          {"M", false, 0},
      {"10MB", false, 0},      {"-1", false, 0},
      {"1.5M", false, 0},      {"99999999999999999999", false, 0},
      {"17179869184G", false, 0},  // 2^64 bytes does not fit
  };
  for (const auto &c : cases) {
    uint64_t b = 7;
    EXPECT_EQ(parsesize(c.text, &b), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(b, c.bytes) << c.text;
    }
  }
}

}  // namespace
