// The answering side receives files offered by the remote and serves its
// requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/partial.h"
#include "transfer/tempfile.h"
#include "xferfixture.h"

namespace {

using Wire = std::vector<std::string>;

// The end of every conversation below: the remote asks to hang up, we
// have nothing to send.
const Wire HANGUP = {"< H", "> HY", "< HY", "close"};

// Joins expected wire fragments in order into one list, so a test can state an exchange as its own
// part followed by the shared HANGUP tail.
Wire concat(std::initializer_list<Wire> parts) {
  Wire w;
  for (auto &p : parts) w.insert(w.end(), p.begin(), p.end());
  return w;
}

class Receiving : public XferTest {
 protected:
  // The base SetUp runs first, since the new directory is made under pub. Destinations such as
  // "~/in/a.txt" then find an existing directory.
  void SetUp() override {
    XferTest::SetUp();
    mkdir((pub + "/in").c_str(), 0777);
  }
};

// Each case gives the destination as the remote writes it, the options word, and the expected
// final path under pub. For example, "~/in/" ends in "/", so the last part of /home/bob/f.txt is
// used, giving pub/in/f.txt.
TEST_F(Receiving, DestinationsUnderThePublicDirectory) {
  struct {
    std::string tofile, options, final;
  } cases[] = {
      {"~/in/a.txt", "-", "/in/a.txt"},
      {"~/in/", "-", "/in/f.txt"},    // ends in "/": fromfile's last part
      {"~/in", "-", "/in/f.txt"},     // an existing directory
      {"in/rel.txt", "-", "/in/rel.txt"},  // relative to the public directory
      {"PUB/in/abs.txt", "-", "/in/abs.txt"},
      {"~/new/deep/c.txt", "-d", "/new/deep/c.txt"},  // "d" makes directories
      {"~/made/deep/c.txt", "-", "/made/deep/c.txt"},  // and so does no "f"
      {"~/both/c.txt", "-fd", "/both/c.txt"},          // "d" wins over "f"
  };
  std::string data(100, 'r');
  for (auto &c : cases) {
    std::string tofile = c.tofile;
    // The table writes an absolute destination inside pub as "PUB…". rfind with position 0 is a
    // prefix test, and the prefix is swapped for the real pub path.
    if (tofile.rfind("PUB", 0) == 0) tofile = pub + tofile.substr(3);
    SCOPED_TRACE(tofile);
    // Both are reset for every case, so the fake remote's script and the transfer state of one
    // round do not leak into the next.
    plugfakepeer();
    resetxfer();
    std::string cmd = "S /home/bob/f.txt " + tofile + " bob " + c.options + " D.0";
    remote({cmd, "H", "HY"});
    // The 100 bytes arrive as the two packets of 64 and 36 seen in the expected wire.
    remotefile(data);
    std::string final = pub + c.final;
    std::string dir = final.substr(0, final.rfind('/'));
    bool sawcopy = false;
    // Runs at each packet while the data arrives. The final name must not exist yet, and no
    // temporary name may appear where users read. sawcopy records whether a temporary copy was
    // ever seen in the spool's .partial.
    peer.onpacket = [&] {
      EXPECT_FALSE(exists(final)) << "no final name before the file is complete";
      for (const std::string &n : listdir(dir)) {
        EXPECT_FALSE(istempname(n)) << "a copy where users read: " << n;
      }
      for (const std::string &n : listdir(spool + "/.partial")) sawcopy = sawcopy || istempname(n);
    };
    // Argument 0 drives the answering side; the call is expected to return 'J'.
    EXPECT_EQ(process(0), 'J');
    // "SY" accepts before any data, and "CY" comes only after "pkt eof", once the file has its
    // final name; the remote's hangup follows.
    Wire want = concat({{"open", "< " + cmd, "file", "> SY", "pkt 64", "pkt 36", "pkt eof",
                         "> CY"},
                        HANGUP});
    EXPECT_EQ(wire(), want);
    EXPECT_EQ(readfile(final), data);
    EXPECT_TRUE(sawcopy) << "written under a temporary name in the spool";
    // Once the file is placed, both the temporary copy and its record are gone from .partial.
    EXPECT_EQ(listdir(spool + "/.partial"), std::vector<std::string>{}) << "nor its record";
    EXPECT_EQ(listdir(dir), std::vector<std::string>{final.substr(final.rfind('/') + 1)});
    // Removed because two cases ("~/in/" and "~/in") both end at pub/in/f.txt. The second would
    // otherwise find the name taken.
    remove(final.c_str());
  }
}

TEST_F(Receiving, EmptyFileAndStatistics) {
  std::string cmd = "S /home/bob/e ~/in/e bob - D.0";
  remote({cmd, "H", "HY"});
  remotefile("");
  process(0);
  EXPECT_EQ(wire(), concat({{"open", "< " + cmd, "file", "> SY", "pkt eof", "> CY"}, HANGUP}));
  EXPECT_TRUE(exists(pub + "/in/e"));
  EXPECT_EQ(readfile(pub + "/in/e"), "");
  // An empty file still counts as one file received, even though only "pkt eof" carried it.
  EXPECT_EQ(currentcall.callstats.filesrecv, 1);
  // Received: the S line (30 + 1), "H" (2), "HY" (3).  Sent: "SY", "CY", "HY".
  EXPECT_EQ(currentcall.callstats.bytesrecv, 31 + 2 + 3);
  // Each sent message counts its two characters plus one, as "HY" counts 3 in the received total:
  // 9 in all.
  EXPECT_EQ(currentcall.callstats.bytessent, 3 + 3 + 3);
}

TEST_F(Receiving, SpoolFileGoesThroughThePartialDirectory) {
  // A file with a temporary-looking name at the spool's top level. The final check shows the
  // receiver writes its own copy in .partial and leaves this one untouched.
  writefile(spool + "/TMP1.$$$", "someone else's");
  std::string cmd = "S /home/bob/d D.abc bob - D.abc";
  remote({cmd, "H", "HY"});
  remotefile("spooled data");
  std::string temp;
  // Keeps the last temporary name seen in .partial during the data, so the log line can be matched
  // with that exact name.
  peer.onpacket = [&] {
    for (const std::string &n : listdir(spool + "/.partial"))
      if (istempname(n)) temp = n;
  };
  process(0);
  EXPECT_EQ(readfile(spool + "/kestrel/D.abc"), "spooled data");
  ASSERT_FALSE(temp.empty()) << "a temporary copy in the spool's .partial";
  EXPECT_TRUE(logged("(2) Using temp name " + spool + "/.partial/" + temp));
  EXPECT_EQ(listdir(spool + "/.partial"), std::vector<std::string>{});
  EXPECT_EQ(readfile(spool + "/TMP1.$$$"), "someone else's");
}

// The record of a copy is on disk before the copy, names what the copy is
// for, and goes with it.
TEST_F(Receiving, EveryCopyHasItsRecordWhileItExists) {
  // Each case pairs a command with the temp and to fields its record must hold. With a sixth word
  // of "D.0" the temp field is expected empty; otherwise it holds that spool name.
  struct {
    std::string cmd, temp, to;
  } cases[] = {
      {"S /home/bob/f.txt ~/in/a.txt bob - D.0", "", "PUB/in/a.txt"},
      {"S /home/bob/d D.kestrelB0042 bob - D.kestrelB0042", "D.kestrelB0042", "kestrel/D/6$1o(xy"},
      {"S /home/bob/g ~/in/b.txt bob - D.kestrelB0043", "D.kestrelB0043", "PUB/in/b.txt"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.cmd);
    plugfakepeer();
    resetxfer();
    remote({c.cmd, "H", "HY"});
    remotefile("some data");
    std::string copy, record;
    PartialRecord held;
    // Runs at each packet: finds the copy and its "R." record and parses the record. The parse
    // must succeed at the first packet already, and held keeps what the record said while the copy
    // existed.
    peer.onpacket = [&] {
      for (const std::string &n : listdir(spool + "/.partial")) {
        if (istempname(n)) copy = n;
        if (n.compare(0, 2, "R.") == 0) record = n;
      }
      EXPECT_TRUE(parsepartial(readfile(spool + "/.partial/" + record), &held));
    };
    process(0);
    ASSERT_FALSE(copy.empty());
    // The record is named "R.", the process id, a dot, and the copy's name, which ties each record
    // to its process and its copy.
    EXPECT_EQ(record, "R." + std::to_string(getpid()) + "." + copy);
    std::string to = c.to.compare(0, 3, "PUB") == 0 ? pub + c.to.substr(3) : c.to;
    // The five fields are joined with "|" so one check covers them all. The from field is the
    // command's second word, cut from position 2 up to the next blank.
    EXPECT_EQ(held.system + "|" + held.from + "|" + held.temp + "|" + held.to + "|" + held.copy,
              "kestrel|" + c.cmd.substr(2, c.cmd.find(' ', 2) - 2) + "|" + c.temp + "|" + to +
                  "|" + copy);
    // After the file is placed, neither the copy nor its record is left.
    EXPECT_EQ(listdir(spool + "/.partial"), std::vector<std::string>{});
  }
  // The record's text, worked out by hand: blanks, backslashes, line
  // ends and bytes of 0x80 and above escaped.
  PartialRecord r;
  r.system = "kestrel";
  r.from = "/home/bob/f.txt";
  r.temp = "";
  // The destination holds a blank, a backslash, a line end and the byte 0xE9. The text below shows
  // each as \x20, \x5C, \x0A and \xE9, and the empty temp field as "temp " with nothing after it.
  r.to = "/pub/in/a b\\\n\xe9";
  r.copy = "TMPabcdEFG9.$$$";
  EXPECT_EQ(formatpartial(r), "system kestrel\nfrom /home/bob/f.txt\ntemp \nto "
                              "/pub/in/a\\x20b\\x5C\\x0A\\xE9\ncopy TMPabcdEFG9.$$$\n");
  PartialRecord back;
  // Parsing the formatted text gives back the same destination and copy name, escapes undone.
  ASSERT_TRUE(parsepartial(formatpartial(r), &back));
  EXPECT_EQ(back.to, r.to);
  EXPECT_EQ(back.copy, r.copy);
  // Text that stops after the from line is rejected.
  EXPECT_FALSE(parsepartial("system kestrel\nfrom x\n", &back));
}

// Each spool name from the remote is paired with the path under our spool where it is expected.
// "D.abc" stays as it is under kestrel/, and the others land under kestrel/D or kestrel/X with the
// names the table gives.
TEST_F(Receiving, SpoolNamesMapIntoTheRemotesSpool) {
  struct {
    std::string tofile, local;
  } cases[] = {
      {"D.abc", "kestrel/D.abc"},
      {"D.kestrelB0042", "kestrel/D/6$1o(xy"},
      {"X.kestrelB0042", "kestrel/X/6$1o(xy"},
      {"D.ospreyA0001", "kestrel/D/#n#yj0}"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.tofile);
    std::string local = spool + "/" + c.local;
    // The parent directory is made so the existing file can be planted. The path is quoted for the
    // shell, and system returns 0 when mkdir succeeds.
    std::string mk = "mkdir -p '" + local.substr(0, local.rfind('/')) + "'";
    ASSERT_EQ(system(mk.c_str()), 0);
    std::string cmd = "S /home/bob/d " + c.tofile + " bob - " + c.tofile;
    // A spool file of that name (one of our own queued data files, or
    // the remote's earlier one) is never replaced: refused before the
    // data, and the next command is taken.
    writefile(local, "old copy");
    plugfakepeer();
    resetxfer();
    remote({cmd, "H", "HY"});
    process(0);
    // The refusal is "SN4" with no data packets, and the hangup that follows shows the next
    // command was read normally.
    EXPECT_EQ(wire(), concat({{"open", "< " + cmd, "file", "> SN4"}, HANGUP}));
    EXPECT_EQ(readfile(local), "old copy");
    EXPECT_TRUE(logged("(0) rrfile: spool file " + c.tofile + " (" + c.local +
                       ") exists already, refused"));
    // A free name takes the file.
    unlink(local.c_str());
    // The second round, on the freed name, starts from a fresh peer and transfer state.
    plugfakepeer();
    resetxfer();
    remote({cmd, "H", "HY"});
    remotefile("new copy");
    process(0);
    EXPECT_EQ(wire(), concat({{"open", "< " + cmd, "file", "> SY", "pkt 8", "pkt eof", "> CY"},
                              HANGUP}));
    EXPECT_EQ(readfile(local), "new copy");
    EXPECT_TRUE(logged("(0) Receiving \"/home/bob/d\" as \"" + c.tofile + "\" (" + c.local +
                       ")"));
  }
}

TEST_F(Receiving, SpoolFileWhoseNameIsTakenWhileArrivingIsAnsweredCN) {
  std::string cmd = "S /home/bob/d D.abc bob - D.abc";
  remote({cmd});
  remotefile("theirs");
  // Our own file takes the name while the data arrives: it is kept.
  peer.onpacket = [&] {
    // Runs at every packet. After the first packet, mkdir fails on the existing directory and its
    // result is ignored, while writefile puts "ours" in place again each time.
    mkdir((spool + "/kestrel").c_str(), 0700);
    writefile(spool + "/kestrel/D.abc", "ours");
  };
  process(0);
  // After CN the conversation waits for the next command (the peer has none).
  EXPECT_EQ(wire(), (Wire{"open", "< " + cmd, "file", "> SY", "pkt 6", "pkt eof", "> CN", "lost"}));
  EXPECT_EQ(readfile(spool + "/kestrel/D.abc"), "ours");
  EXPECT_TRUE(logged("(0) placereceived: kestrel/D.abc: a file of that name exists"));
  // After the "CN", no temporary name is left at the spool's top level.
  for (const std::string &n : listdir(spool)) EXPECT_FALSE(istempname(n)) << n;
}

// Each bad command gets its refusal, and the hangup after it shows the next command is taken. An
// n80 name is one character longer than the 79-character fields the next test accepts, and the 15
// 'o' options word is one longer than the one that test carries.
TEST_F(Receiving, RefusalsAndTheNextCommand) {
  std::string n80(80, 'n');
  struct {
    std::string cmd, reply;
  } cases[] = {
      {"S /x/a ~/nodir/a bob -f", "SN4"},  // directory missing, "f"
      {"S /x/a /etc/passwd bob -", "SN2"},
      {"S /x/a ~/../escape bob -", "SN2"},
      {"S /x/a D./../../etc/passwd bob - D.0", "SN2"},
      {"S /x/a X.a/b bob - D.0", "SN2"},
      {"S /x/" + n80 + " ~/in/a bob -", "SN2"},
      {"S /x/a ~/in/a bob -" + std::string(15, 'o'), "SN2"},
      {"R ~/in bob ~/x bob -", "RN2"},     // a directory
      {"R ~/in/ ~/x bob -", "RN2"},
      {"R /etc/passwd ~/x bob -", "RN2"},  // not permitted
      {"R ~/missing ~/x bob -", "RN2"},
      {"R " + n80 + " ~/x bob -", "RN2"},
      {"Q /x/a ~/in/a", "XN"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.cmd);
    plugfakepeer();
    resetxfer();
    remote({c.cmd, "H", "HY"});
    process(0);
    EXPECT_EQ(wire(), concat({{"open", "< " + c.cmd, "file", "> " + c.reply}, HANGUP}));
    // A refused command leaves nothing in pub/in and nothing at the spool's top level.
    EXPECT_EQ(listdir(pub + "/in"), std::vector<std::string>{});
    EXPECT_EQ(listdir(spool), std::vector<std::string>{});
  }
  EXPECT_TRUE(logged("(0) rrfile: spool file name \"D./../../etc/passwd\" refused"));
  EXPECT_TRUE(logged("(0) rheader: Unsupported verb \"Q\" rejected"));
  EXPECT_TRUE(logged("(3) rsfile: source is directory \"" + pub + "/in\", rejecting"));
  EXPECT_TRUE(logged("(0) rfile: over-long field in command \"R " + n80 +
                     " ~/x bob -\", rejected"));
}

// Unlike the refusals above, an over-long message gets its answer with no "file" step at all: "S"
// gives SN2, "R" gives RN2, and any other verb gives XN. Even "H" padded with blanks gets XN, not
// a hangup.
TEST_F(Receiving, OverlongCommandsAreRefusedByVerbAndTheNextFileArrives) {
  // Every field within its limit, the line 277 characters long: too long
  // for a command message of 255.
  std::string n79(79, 'n');
  // 3 + 78 = 81, then " ~/in/" and 74 make 161, the blank and 19 'u' make 181, " -" and 14 'o'
  // make 197, and " D." and 77 make 277.
  std::string longs = "S /" + n79.substr(1) + " ~/in/" + n79.substr(5) + " " +
                      std::string(19, 'u') + " -" + std::string(14, 'o') + " D." +
                      n79.substr(2);
  ASSERT_EQ(longs.size(), 277u);
  struct {
    std::string cmd, reply;
  } cases[] = {
      {longs, "SN2"},
      {"R ~/in/a ~/" + std::string(300, 'r') + " bob -", "RN2"},
      {"Q " + std::string(400, 'q'), "XN"},
      {"H" + std::string(300, ' '), "XN"},
  };
  const std::string next = "S /home/bob/f ~/in/f bob - D.0";
  for (auto &c : cases) {
    SCOPED_TRACE(c.cmd.substr(0, 20));
    plugfakepeer();
    resetxfer();
    remove((pub + "/in/f").c_str());
    remote({c.cmd, next, "H", "HY"});
    // Three data bytes and then an empty packet, which appears on the wire as "pkt eof".
    peer.packets = {{0, "abc"}, {0, ""}};
    process(0);
    EXPECT_EQ(wire(), concat({{"open", "< " + c.cmd, "> " + c.reply, "< " + next, "file", "> SY",
                               "pkt 3", "pkt eof", "> CY"},
                              HANGUP}));
    EXPECT_EQ(readfile(pub + "/in/f"), "abc");
  }
  EXPECT_TRUE(logged("(0) rfile: command longer than 255 characters refused"));
  // The discarded message is quoted only up to its first 40 characters, followed by "...".
  EXPECT_TRUE(logged("(0) getcmd: message of more than 255 characters discarded: \"" +
                     longs.substr(0, 40) + "...\""));
}

// For a requested file, "RY" carries the source's mode in octal (0640 here). An empty file sends
// no data entries, and 100 bytes go as 64 and 36; the source is still there afterwards.
TEST_F(Receiving, ServesRequestedFilesWithoutDeletingThem) {
  struct {
    size_t size;
    Wire data;
  } cases[] = {{0, {}}, {100, {"data 64", "data 36"}}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.size);
    plugfakepeer();
    resetxfer();
    std::string src = pub + "/in/out.txt";
    writefile(src, std::string(c.size, 'o'));
    chmod(src.c_str(), 0640);
    std::string cmd = "R ~/in/out.txt /home/bob/got bob -";
    remote({cmd, "CY", "H", "HY"});
    peer.eofresults = {0};
    process(0);
    EXPECT_EQ(wire(), concat({{"open", "< " + cmd, "file", "> RY 0640"}, c.data, {"eof 0", "< CY"},
                              HANGUP}));
    EXPECT_EQ(peer.sentdata, std::string(c.size, 'o'));
    EXPECT_TRUE(exists(src));
    EXPECT_TRUE(logged("(0) Sending \"~/in/out.txt\" (" + src + ") as \"/home/bob/got\""));
  }
}

// A sixth word on a request, whether a spool name, a number or 100 characters, changes neither the
// reply nor the data sent.
TEST_F(Receiving, RequestsSixthWordIsIgnored) {
  std::string src = pub + "/in/out.txt";
  writefile(src, "out");
  chmod(src.c_str(), 0644);
  const std::string base = "R ~/in/out.txt /home/bob/got bob -";
  for (const std::string &sixth : std::vector<std::string>{" D.0", " 4096", " " + std::string(100, 's')}) {
    SCOPED_TRACE(sixth.substr(0, 10));
    plugfakepeer();
    resetxfer();
    remote({base + sixth, "CY", "H", "HY"});
    peer.eofresults = {0};
    process(0);
    EXPECT_EQ(wire(), concat({{"open", "< " + base + sixth, "file", "> RY 0644", "data 3", "eof 0",
                               "< CY"},
                              HANGUP}));
  }
}

// The remote's script ends after one packet of 64 bytes, so the line is lost mid-file. The partial
// copy is deleted from pub/in, and the transfer's file handle is cleared.
TEST_F(Receiving, LostLineInMidFileDeletesThePartialCopy) {
  std::string cmd = "S /home/bob/f ~/in/f bob - D.0";
  remote({cmd});
  peer.packets.push_back({0, std::string(64, 'p')});
  process(0);
  EXPECT_EQ(wire(), (Wire{"open", "< " + cmd, "file", "> SY", "pkt 64", "lost"}));
  EXPECT_TRUE(logged("(0) process: Connection lost to kestrel, previous system state = p (receiving a file's data)"));
  EXPECT_EQ(listdir(pub + "/in"), std::vector<std::string>{});
  EXPECT_EQ(xferctx().xferfile, nullptr);
}

TEST_F(Receiving, DamagedCopyIsStartedOverAndTheResentCopyKept) {
  std::string cmd = "S /home/bob/f ~/in/f bob - D.0";
  remote({cmd, "H", "HY"});
  // The entry {-2, ""} shows on the wire as "pkt R": the copy so far is dropped and a new "file"
  // step begins with the resent data.
  peer.packets = {{0, std::string(64, 'x')}, {0, "garbage"}, {-2, ""},
                  {0, std::string(64, 'g')}, {0, "ood"},     {0, ""}};
  process(0);
  EXPECT_EQ(wire(), concat({{"open", "< " + cmd, "file", "> SY", "pkt 64", "pkt 7", "pkt R",
                             "file", "pkt 64", "pkt 3", "pkt eof", "> CY"},
                            HANGUP}));
  EXPECT_EQ(readfile(pub + "/in/f"), std::string(64, 'g') + "ood");
  // Only the copy that was kept counts.
  EXPECT_EQ(currentcall.callstats.bytesrecv, static_cast<int32_t>(cmd.size() + 1 + 2 + 3 + 67));
}

// "~/in/x" is an existing directory, so the name becomes in/x/f, the last part of /home/bob/f.
// That is a non-empty directory, found before any data.
TEST_F(Receiving, FileThatCannotTakeItsFinalNameIsAnsweredCN) {
  // The final name is taken by a directory that is not empty: known before
  // the data, so the answer is "SN4" and the next command is taken.
  mkdir((pub + "/in/x").c_str(), 0777);
  mkdir((pub + "/in/x/f").c_str(), 0777);
  writefile(pub + "/in/x/f/keep", "k");
  std::string cmd = "S /home/bob/f ~/in/x bob - D.0";
  std::string cmd2 = "S /home/bob/g ~/in/g bob - D.0";
  // The transfer log goes to a temporary file so its lines can be read back below.
  settings.options[OPT_SYSLOG] = 1;
  runstate.fsyslog = tmpfile();
  remote({cmd, cmd2, "H", "HY"});
  remotefile("more");
  // A directory that takes the second file's name while it arrives: found
  // when the copy is complete, answered "CN"; the conversation goes on.
  peer.onpacket = [&] { mkdir((pub + "/in/g").c_str(), 0777); };
  process(0);
  EXPECT_EQ(wire(), concat({{"open", "< " + cmd, "file", "> SN4", "< " + cmd2, "file", "> SY",
                             "pkt 4", "pkt eof", "> CN"},
                            HANGUP}));
  // The transfer log: each file once, refused before its data (SN4) or
  // after it (CN), neither logged as received.
  fflush(runstate.fsyslog);
  rewind(runstate.fsyslog);
  char line[512] = "";
  ASSERT_NE(fgets(line, sizeof line, runstate.fsyslog), nullptr);
  std::string first = line;
  ASSERT_GT(first.size(), 20u);
  // substr(20) skips the date, time and blank ("YYYY-MM-DD HH:MM:SS " is 10 + 1 + 8 + 1
  // characters), which the regex for the second line matches instead.
  EXPECT_EQ(first.substr(20), "kestrel <- - bob refused-SN4 0 bytes 0.00 s 0 B/s /home/bob/f ~/in/x\n");
  ASSERT_NE(fgets(line, sizeof line, runstate.fsyslog), nullptr);
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      line, "[0-9-]{10} [0-9:]{8} kestrel <- - bob refused-CN 4 bytes [0-9]+\\.[0-9]{2} s [0-9]+ B/s /home/bob/g " +
                pub + "/in/g\n"))
      << line;
  EXPECT_EQ(fgets(line, sizeof line, runstate.fsyslog), nullptr);
  EXPECT_TRUE(logged("(0) rrfile: destination " + pub + "/in/x/f (" + pub +
                     "/in/x/f) refused: the name is a directory"));
  EXPECT_TRUE(logged("(0) placereceived: " + pub + "/in/g: the name is a directory"));
  std::string log = logtext();
  // The temporary copy's name is not known, so each log line is found by its start, and its tail
  // is then searched for after that position.
  size_t at = log.find("(0) reof: Unable to rename " + spool + "/.partial/TMP");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find(".$$$ to " + pub + "/in/g\n", at), std::string::npos);
  at = log.find("(0) reof: Deleting corrupted file " + spool + "/.partial/TMP");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(log.find(".$$$ (not damaged: refused after its data, as it could not take its name; the sender was told "
                     "CN)\n",
                     at),
            std::string::npos)
      << log;
  EXPECT_EQ(listdir(pub + "/in/x"), std::vector<std::string>{"f"});
  EXPECT_EQ(listdir(pub + "/in"), (std::vector<std::string>{"g", "x"}));
  // Neither file counts as received: one was refused before its data, the other after it.
  EXPECT_EQ(currentcall.callstats.filesrecv, 0);
}

// Our own request: the destination is checked before "R" goes, but no
// copy exists until "RY" says data will come.
TEST_F(Receiving, RequestedFilesCopyIsMadeOnlyAfterRY) {
  // Each case drives the calling side (process(1)) with a queued "R" line. "RN2" must leave no
  // copy at all, and "RY 0644" makes one only once data comes.
  struct {
    std::string reply;
    bool copied;
  } cases[] = {{"RN2", false}, {"RY 0644", true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.reply);
    plugfakepeer();
    resetxfer();
    std::string line = "R /remote/f " + pub + "/in/got.txt bob -";
    queuework("C.kestrelA0002", line + "\n");
    remote({c.reply});
    if (c.copied) remotefile("fetched");
    remote({"HY"});
    bool copyatrequest = false, copyatdata = false;
    // Reports whether .partial holds a temporary copy, and fails if any temporary name shows up in
    // pub/in, where users read.
    auto copies = [&] {
      bool any = false;
      for (const std::string &n : listdir(spool + "/.partial")) any = any || istempname(n);
      for (const std::string &n : listdir(pub + "/in")) {
        EXPECT_FALSE(istempname(n)) << n;
      }
      return any;
    };
    peer.onmessage = [&](const std::string &entry) {
      if (entry == "> " + line) copyatrequest = copies();
    };
    peer.onpacket = [&] { copyatdata = copies(); };
    process(1);
    EXPECT_FALSE(copyatrequest);
    EXPECT_EQ(copyatdata, c.copied);
    EXPECT_EQ(exists(pub + "/in/got.txt"), c.copied);
    EXPECT_EQ(listdir(spool + "/.partial"), std::vector<std::string>{});
  }
}

// A received file: the neighbour, the user and both names as the command
// gave them, the destination as it was written; with options=shortlog the
// old short line.
TEST_F(Receiving, TransferLogLineNamesTheRemote) {
  for (bool shortlog : {false, true}) {
    SCOPED_TRACE(shortlog);
    plugfakepeer();
    resetxfer();
    settings.options[OPT_SYSLOG] = 1;
    settings.options[OPT_SHORTLOG] = shortlog;
    // Any earlier log file is closed before a fresh temporary file takes its place, so each round
    // reads only its own line.
    if (runstate.fsyslog) fclose(runstate.fsyslog);
    runstate.fsyslog = tmpfile();
    std::string cmd = "S /home/bob/f ~/in/a.txt bob - D.0";
    remote({cmd, "H", "HY"});
    remotefile(std::string(100, 'a'));
    process(0);
    fflush(runstate.fsyslog);
    rewind(runstate.fsyslog);
    char line[512] = "";
    ASSERT_NE(fgets(line, sizeof line, runstate.fsyslog), nullptr);
    // The short form names the remote, the destination as given and as written, and a day and
    // time; the long form matches the transfer-log layout checked for refusals.
    std::string want = shortlog ? "kestrel!~/in/a.txt \\(" + pub +
                                      "/in/a.txt\\) \\([0-9]+/[0-9]+-[0-9]{2}:[0-9]{2}:[0-9]{2}\\) <- 100 / "
                                      "[0-9]+\\.[0-9]{2} secs\n"
                                : "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} kestrel <- - bob received "
                                  "100 bytes [0-9]+\\.[0-9]{2} s [0-9]+ B/s /home/bob/f " +
                                      pub + "/in/a.txt\n";
    EXPECT_TRUE(::testing::internal::RE::FullMatch(line, want)) << line;
    EXPECT_EQ(fgets(line, sizeof line, runstate.fsyslog), nullptr);
    std::remove((pub + "/in/a.txt").c_str());
  }
  // Set back to 0 after the loop, leaving the long form in effect afterwards.
  settings.options[OPT_SHORTLOG] = 0;
}

TEST_F(Receiving, HangUpRequestWithEighthBitSet) {
  // 0xC8 is 'H' (0x48) with the eighth bit set; it is answered "HY" just like a plain "H".
  remote({"\xC8", "HY"});
  process(0);
  EXPECT_EQ(wire(), (Wire{"open", "< \xC8", "> HY", "< HY", "close"}));
}

}  // namespace
