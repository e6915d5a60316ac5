// Notification mail of uucp -m: a line with "m" among its options queues
// one message when it is done or fails for good, none otherwise; nothing
// from a line or a peer's reply can add a header.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/jobnotice.h"
#include "xferfixture.h"

namespace {

// The queued messages (".notice/n.*"), in no particular order.
std::vector<std::string> queued(const std::string &spool) {
  // Each file whose name starts with "n." is read whole in 4096-byte pieces; one that cannot be
  // opened still adds an empty string, so the count of messages stays right.
  std::vector<std::string> out;
  DIR *d = opendir((spool + "/.notice").c_str());
  if (d == nullptr) return out;
  // The two-character prefix test also skips "." and "..", which do not start with "n.".
  while (struct dirent *e = readdir(d))
    if (std::string(e->d_name).compare(0, 2, "n.") == 0) {
      FILE *f = fopen((spool + "/.notice/" + e->d_name).c_str(), "r");
      std::string text;
      char buf[4096];
      size_t n;
      while (f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      if (f != nullptr) fclose(f);
      out.push_back(text);
    }
  closedir(d);
  return out;
}

// The header lines of a message: up to the first empty line.
std::vector<std::string> headers(const std::string &message) {
  // Splits at each newline, so "To: a\nSubject: b\n\nbody" gives {"To: a", "Subject: b"}; a
  // message with no empty line yields every line.
  std::vector<std::string> out;
  size_t at = 0;
  while (at < message.size()) {
    size_t nl = message.find('\n', at);
    // With no newline left, nl is npos and the substring runs to the end of the message.
    std::string line = message.substr(at, nl - at);
    if (line.empty()) break;
    out.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// Refused here: the empty name, a leading dash that reads as an option, space, newline, '@',
// comma, angle brackets, and a name of 34 characters.
TEST(JobNotice, RecipientIsAPlainAccountName) {
  struct {
    const char *name;
    bool ok;
  } cases[] = {{"alice", true},   {"a.b_c-d", true}, {"bob2", true},   {"", false},
               {"-oi", false},    {"a b", false},    {"a\nBcc:", false}, {"a@b", false},
               {"a,b", false},    {"<>", false},     {"0123456789012345678901234567890123", false}};
  for (auto &c : cases) EXPECT_EQ(noticerecipient(c.name), c.ok) << c.name;
}

TEST(JobNotice, MessageOnlyForLinesThatAskAndTextsStayInTheirPlace) {
  std::string to;
  // Options "-" and "-d" hold no m, so no message is made.
  EXPECT_EQ(noticemessage("S /a ~/a alice - D.x 0644", "C.kestrelA0001", "kestrel", false, "", &to), "");
  EXPECT_EQ(noticemessage("S /a ~/a alice -d D.x 0644", "C.kestrelA0001", "kestrel", false, "", &to), "");
  EXPECT_EQ(noticemessage("S /a ~/a -oi -m D.x 0644", "C.kestrelA0001", "kestrel", false, "", &to), "")
      << "a user word that could be an option is no recipient";
  // The m in "/amix" and "D.m" sits outside the options word and does not count.
  EXPECT_EQ(noticemessage("S /amix ~/a alice - D.m", "C.kestrelA0001", "kestrel", false, "", &to), "")
      << "an m elsewhere than in the options asks for nothing";

  // The options "-dm" ask for mail; the fourth argument false with no reason gives a "sent"
  // subject and result.
  std::string m = noticemessage("S /a ~/in/ alice -dm D.x 0644", "C.kestrelA0001", "kestrel", false, "", &to);
  EXPECT_EQ(to, "alice");
  EXPECT_EQ(headers(m), (std::vector<std::string>{"To: alice", "Subject: UUCP job C.kestrelA0001 (kestrel): sent",
                                                  "Auto-Submitted: auto-generated"}));
  EXPECT_NE(m.find("\nRequest: copy /a to kestrel!~/in/\n"), std::string::npos) << m;
  EXPECT_NE(m.find("\nResult:  sent\n"), std::string::npos) << m;

  // A reason from the peer, a job id and a system name with line ends:
  // the headers stay the three above, the texts show "?".
  m = noticemessage("R /x /tmp/y bob -m", "C.k\r\nBcc: eve", "kes\ntrel", true,
                    "RN2\nBcc: eve@example.org\r\n\r\nforged", &to);
  std::vector<std::string> h = headers(m);
  ASSERT_EQ(h.size(), 3u) << m;
  EXPECT_EQ(h[0], "To: bob");
  EXPECT_EQ(h[1], "Subject: UUCP job C.k??Bcc: eve (kes?trel): failed");
  EXPECT_EQ(m.find("\nBcc:"), std::string::npos) << m;
  EXPECT_NE(m.find("\nResult:  failed: RN2?Bcc: eve@example.org????forged\n"), std::string::npos) << m;
  // For an R line the remote system goes in front of the source path, not the destination.
  EXPECT_NE(m.find("\nRequest: copy kes?trel!/x to /tmp/y\n"), std::string::npos) << m;
}

class Notice : public XferTest {};

// L1 meets "SN2" and fails for good, L2 is sent with "SY" and "CY", L3 is sent but did not ask;
// the replies are consumed in that order before "HY" ends the call.
TEST_F(Notice, CallQueuesOneMessagePerLineThatAskedDoneOrFailed) {
  const std::string L1 = "S /home/alice/one ~/one alice -m D.one 0644";
  const std::string L2 = "S /home/alice/two ~/two alice -dm D.two 0644";
  const std::string L3 = "S /home/alice/thr ~/thr alice -d D.thr 0644";
  queuework("C.kestrelA0001", L1 + "\n" + L2 + "\n" + L3 + "\n");
  writefile(spool + "/kestrel/D.one", "111");
  writefile(spool + "/kestrel/D.two", "222");
  writefile(spool + "/kestrel/D.thr", "333");
  remote({"SN2", "SY", "CY", "SY", "CY", "HY"});
  peer.eofresults = {0, 0};
  process(1);
  EXPECT_TRUE(noticesqueued());
  std::vector<std::string> msgs = queued(spool);
  ASSERT_EQ(msgs.size(), 2u) << "L3 did not ask";
  int sent = 0, failed = 0;
  for (const std::string &m : msgs) {
    // Each queued file starts with the recipient on a line of its own, then the headers:
    // "alice\nTo: al" is 12 characters.
    EXPECT_EQ(m.compare(0, 12, "alice\nTo: al"), 0) << m;
    if (m.find("Subject: UUCP job C.kestrelA0001 (kestrel): sent\n") != std::string::npos) {
      sent++;
      EXPECT_NE(m.find("Request: copy /home/alice/two to kestrel!~/two\n"), std::string::npos) << m;
    }
    if (m.find("Subject: UUCP job C.kestrelA0001 (kestrel): failed\n") != std::string::npos) {
      failed++;
      EXPECT_NE(m.find("Result:  failed: SN2\n"), std::string::npos) << m;
    }
  }
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(failed, 1);
}

// "SN4" is a refusal for now, not for good: the line is neither done nor failed, so no mail is
// queued.
TEST_F(Notice, TemporaryRefusalQueuesNothing) {
  queuework("C.kestrelA0001", "S /home/alice/one ~/one alice -m D.one 0644\n");
  writefile(spool + "/kestrel/D.one", "111");
  remote({"SN4", "HY"});
  process(1);
  EXPECT_TRUE(queued(spool).empty()) << "the line stays queued: nothing to tell yet";
}

}  // namespace

namespace {

// An arrival notice needs an S line, an n among its options, and a user word after the mode that
// names an account on this host.
TEST(JobNotice, ArrivalOnlyWhenAskedForAnAccountHere) {
  std::string to;
  EXPECT_EQ(arrivalmessage("S /a ~/in/a alice -d D.x 0644 root", "kestrel", "/pub/in/a", &to), "")
      << "no n among the options";
  EXPECT_EQ(arrivalmessage("S /a ~/in/a alice -dn D.x 0644", "kestrel", "/pub/in/a", &to), "") << "no user";
  EXPECT_EQ(arrivalmessage("S /a ~/in/a alice -dn D.x 0644 no-such-account-here 12", "kestrel", "/pub/in/a", &to), "");
  EXPECT_EQ(arrivalmessage("R /a ~/in/a alice -dn D.x 0644 root", "kestrel", "/pub/in/a", &to), "");
  // The \x01 in the source path and the line ends in the system name and local path all show as
  // '?' in the subject and body.
  std::string m = arrivalmessage("S /a\x01 ~/in/a alice -dn D.x 0644 root 0x10", "kes\ntrel", "/pub/in/a\r\nBcc: x", &to);
  EXPECT_EQ(to, "root");
  std::vector<std::string> h = headers(m);
  EXPECT_EQ(h, (std::vector<std::string>{"To: root", "Subject: UUCP file from kes?trel arrived",
                                         "Auto-Submitted: auto-generated"}))
      << m;
  EXPECT_NE(m.find("\nFile:    /pub/in/a??Bcc: x\n"), std::string::npos) << m;
  EXPECT_NE(m.find("\nFrom:    kes?trel!/a?\n"), std::string::npos) << m;
}

}  // namespace
