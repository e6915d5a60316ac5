// The caller login dialogue against a scripted caller on a socket pair.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "call/login.h"
#include "connect/currentcall.h"
#include "connect/linepeer.h"
#include "connect/logcapture.h"
#include "fixtures/temptree.h"
#include "security/security.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/usertabl.h"

namespace {
class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    resetsettings();
    resetusertable();
    resetcurrentcall();
    dir_ = tree_.root();
    settings.confdir = dir_;
    settings.pubdir = dir_ + "/pub";
    settings.mailbox = "postmaster";
    settings.name = "Post Master";
    settings.home = dir_;
    settings.domain = "osprey.UUCP";
    logintiming.answertimeout = 1;
    logintiming.bannerpause = 0;
  }
  void TearDown() override {
    resetusertable();
    resetcurrentcall();
    resetsettings();
    logintiming = LoginTiming();
  }
  void passwd(const std::string &text) { writefile("passwd", text); }
  void writefile(const std::string &name, const std::string &text) { tree_.write(name, text); }
  std::string logtext() { return log_.text(); }
  static size_t count(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) n++;
    return n;
  }
  TempTree tree_;
  LogCapture log_{14};
  std::string dir_;
};

TEST_F(Login, UucpCallerLogsInWithPermissionsSet) {
  passwd("Ufalcon:secret:10::Falcon Link:/tmp:uucp\n");
  SecurityEntry sec;
  checkuser("Ufalcon")->security = &sec;
  LinePeer peer;
  peer.send("ufalcon\rsecret\r");
  EXPECT_EQ(login(), 'G');
  EXPECT_EQ(currentcall.cursecurity, &sec);
  std::string wire = peer.received(100);
  // Banner, prompt, the echoed login answer (with its CR), the password
  // prompt (no echo of the password), the welcome text.
  EXPECT_EQ(wire.rfind("\r\n\n", 0), 0u) << wire;
  EXPECT_NE(wire.find(" (osprey.UUCP) ("), std::string::npos);
  size_t p = wire.find("\r\nlogin: ufalcon\r\r\nPassword: \r\n\nWelcome to osprey.UUCP; login complete at ");
  EXPECT_NE(p, std::string::npos) << wire;
  EXPECT_EQ(wire.find("secret"), std::string::npos);
  std::string log = logtext();
  EXPECT_NE(log.find("login: login=ufalcon"), std::string::npos);
  EXPECT_NE(log.find("login: password=********"), std::string::npos);
  EXPECT_NE(log.find("login: login user Ufalcon (Falcon Link) at "), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// On a quick line (a reliable socket) the banner pause is not made: with
// an hour's pause configured the login still completes at once.  (On other
// lines the fixture sets the pause to 0 to keep the tests fast.)
TEST_F(Login, QuickLineSkipsTheBannerPause) {
  passwd("Ufalcon:secret:10::Falcon Link:/tmp:uucp\n");
  logintiming.bannerpause = 3600;
  LinePeer peer;
  setreliable(true);
  ASSERT_TRUE(linequick());
  peer.send("Ufalcon\rsecret\r");
  EXPECT_EQ(login(), 'G');
  EXPECT_NE(peer.received(100).find("login complete at "), std::string::npos);
}

TEST_F(Login, FiveWrongPasswordsEndTheLogin) {
  passwd("Ufalcon:secret:10::Falcon Link:/tmp:uucp\n");
  LinePeer peer;
  std::string answers;
  for (int i = 0; i < 6; i++) answers += "Ufalcon\rSECRET\r";
  peer.send(answers);
  EXPECT_EQ(login(), 'K');
  std::string wire = peer.received(100);
  EXPECT_EQ(count(wire, "\r\nlogin failed"), 5u);
  EXPECT_EQ(count(wire, "\r\nlogin: "), 5u);
  std::string log = logtext();
  EXPECT_EQ(count(log, "login: login user Ufalcon (Falcon Link) failed, bad password ********"), 5u);
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
}

TEST_F(Login, EmptyAnswersDoNotCountAsAttempts) {
  passwd("Ufalcon:secret:10::Falcon Link:/tmp:uucp\n");
  LinePeer peer;
  std::string answers = "\r \r\r";
  for (int i = 0; i < 4; i++) answers += "nobody\rx\r";
  answers += "Ufalcon\rsecret\r";
  peer.send(answers);
  EXPECT_EQ(login(), 'G');
  std::string log = logtext();
  EXPECT_EQ(count(log, "login: login for user nobody failed, bad user id"), 4u);
}

// A caller that gave up after "login failed" sends its hang-up message
// ("OOOOOO", six or more O's) where a login name would come: the login
// ends at once and the message is never taken for a user name.
TEST_F(Login, HangUpMessageEndsTheLogin) {
  passwd("Ufalcon:secret:10::Falcon Link:/tmp:uucp\n");
  const char *cases[] = {"OOOOOO\r", "OOOOOOO\r", "\x10OOOOOO\r"};
  for (const char *hangup : cases) {
    size_t mark = logtext().size();
    LinePeer peer;
    peer.send(std::string("Ufalcon\rwrong\r") + hangup);
    EXPECT_EQ(login(), 'K') << hangup;
    std::string wire = peer.received(100);
    EXPECT_EQ(count(wire, "\r\nlogin failed"), 1u) << wire;
    EXPECT_EQ(count(wire, "Password: "), 1u) << wire;
    std::string log = logtext().substr(mark);
    EXPECT_EQ(log.find("OOOOOO failed"), std::string::npos) << log;
  }
  // Fewer O's, or more after them, is an answer like any other.
  LinePeer peer;
  peer.send("OOOOO\rx\rUfalcon\rsecret\r");
  EXPECT_EQ(login(), 'G');
  EXPECT_NE(logtext().find("login for user OOOOO failed"), std::string::npos);
}

// After the free empty answers every empty answer is a failed attempt:
// a caller that only presses return cannot hold the line.
TEST_F(Login, EmptyAnswersCountAfterTheFirstThree) {
  passwd("Ufalcon:secret:10::Falcon Link:/tmp:uucp\n");
  struct Case {
    std::string answers;
    size_t prompts, failed;
    const char *end;
  } cases[] = {
      // 3 free, then 5 counted: 8 prompts, never a password prompt.
      {std::string(20, '\r'), 8, 0, "(0) login: 5 failed attempts (8 empty answers); login ended\n"},
      // Blanks and controls are empty too.
      {std::string(10, ' ') + "\r\t\r\x01\r \r \r \r \r \r", 8, 0,
       "(0) login: 5 failed attempts (8 empty answers); login ended\n"},
      // 3 free, 4 wrong ids, then one more empty answer is the fifth.
      {"\r\r\rnobody\rx\rnobody\rx\rnobody\rx\rnobody\rx\r\r", 8, 4,
       "(0) login: 5 failed attempts (4 empty answers); login ended\n"},
  };
  for (const Case &c : cases) {
    size_t mark = logtext().size();
    LinePeer peer;
    peer.send(c.answers);
    EXPECT_EQ(login(), 'K');
    std::string wire = peer.received(100);
    EXPECT_EQ(count(wire, "\r\nlogin: "), c.prompts) << wire;
    EXPECT_EQ(count(wire, "Password: "), c.failed) << wire;
    EXPECT_EQ(count(wire, "\r\nlogin failed"), c.failed) << wire;
    std::string log = logtext().substr(mark);
    EXPECT_NE(log.find(c.end), std::string::npos) << log;
  }
}

// A caller that keeps sending without ever ending a line never lets a
// per-character time-out expire: the login's own limit ends it.
TEST_F(Login, WholeLoginEndsAtItsLimit) {
  passwd("Ufalcon:secret:10::Falcon Link:/tmp:uucp\n");
  logintiming.limit = 2;
  logintiming.answertimeout = 5;  // whole calendar seconds: at least 4 s per character
  for (const char *stage : {"login", "password"}) {
    size_t mark = logtext().size();
    LinePeer peer;
    if (std::string(stage) == "password") peer.send("Ufalcon\r");
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      // 10 s at most; a character every 250 ms keeps each read going.
      for (int i = 0; i < 40 && !done; i++) {
        peer.send("a");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
    EXPECT_EQ(login(), 'K') << stage;
    done = true;
    trickle.join();
    std::string log = logtext().substr(mark);
    EXPECT_NE(log.find("(0) login: no login within 2 seconds; login ended\n"), std::string::npos)
        << stage << "\n" << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << stage << "\n" << log;
  }
}

// On a TCP line the login's level-0 lines name the caller.
TEST_F(Login, TcpCallerIsNamedInTheLog) {
  passwd("Ufalcon:secret:10::Falcon Link:/tmp:uucp\n");
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(ls, 0);
  struct sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(ls, 1), 0);
  ASSERT_EQ(getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len), 0);
  int caller = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  int line = accept(ls, nullptr, nullptr);
  ASSERT_GE(line, 0);
  struct sockaddr_in me;
  len = sizeof me;
  ASSERT_EQ(getsockname(caller, reinterpret_cast<sockaddr *>(&me), &len), 0);
  const std::string from = " from 127.0.0.1:" + std::to_string(ntohs(me.sin_port));
  openlinefd(line, "tcp-listen:test", 9600, true);
  const std::string answers = "nobody\rx\rUfalcon\rwrong\r\r\r\r\r\r\r";
  ASSERT_EQ(write(caller, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  EXPECT_EQ(login(), 'K');
  closeline();
  close(caller);
  close(ls);
  std::string log = logtext();
  EXPECT_NE(log.find("(0) login: login for user nobody failed, bad user id" + from + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("(0) login: login user Ufalcon (Falcon Link) failed, bad password ********" + from + "\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("(0) login: 5 failed attempts (6 empty answers)" + from + "; login ended\n"), std::string::npos)
      << log;
}

// Every attempt checks a hash of the password file's kind: an unknown id,
// or a user with a plain password, answers no faster than a hashed one.
// (How long each takes is measured by bench_login.)
TEST_F(Login, EveryAnswerIsCheckedWithAHash) {
  struct crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char *hash = crypt_r("secret", "$6$velksalt$", &data);
  ASSERT_NE(hash, nullptr);
  passwd(std::string("Ufalcon:") + hash + ":10::Falcon Link:/tmp:uucp\nUplain:Secret:11::Plain:/tmp:uucp\n");
  UserEntry *hashed = checkuser("Ufalcon");
  UserEntry *plain = checkuser("Uplain");
  ASSERT_NE(hashed, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(checkpassword(hashed, "secret"));
  EXPECT_FALSE(checkpassword(hashed, "Secret"));
  EXPECT_TRUE(checkpassword(plain, "Secret"));
  EXPECT_FALSE(checkpassword(plain, "secret"));
  EXPECT_FALSE(checkpassword(nullptr, "secret"));
  EXPECT_FALSE(checkpassword(nullptr, hash));
}

TEST_F(Login, NoiseWithoutLettersIsNotLogged) {
  passwd("Ufalcon:secret:10::Falcon Link:/tmp:uucp\n");
  LinePeer peer;
  peer.send("~~!\rx\r");
  EXPECT_EQ(login(), 'K');  // then silence
  EXPECT_EQ(logtext().find("bad user id"), std::string::npos);
}

TEST_F(Login, SilenceAndLostCarrierEndTheLogin) {
  passwd("Ufalcon:secret:10::Falcon Link:/tmp:uucp\n");
  {
    LinePeer peer;
    EXPECT_EQ(login(), 'K');
  }
  {
    LinePeer peer;
    peer.send("NO CARRIER\r");
    EXPECT_EQ(login(), 'K');
  }
  {
    LinePeer peer;
    peer.send("Ufalcon\r");  // silence at the password prompt
    EXPECT_EQ(login(), 'K');
  }
}

TEST_F(Login, LongLoginAnswerSpillsIntoPassword) {
  // 59 characters are kept; the 60th is consumed, the rest of the line
  // starts the password answer.
  passwd("Ufalcon:secret:10::Falcon Link:/tmp:uucp\n");
  LinePeer peer;
  peer.send(std::string(59, 'U') + "Xsecret\r");
  EXPECT_EQ(login(), 'K');
  EXPECT_NE(logtext().find("login: login=" + std::string(59, 'U') + "\n"), std::string::npos);
}

TEST_F(Login, UserWithoutPasswordCannotLogInThroughPrompts) {
  passwd("Ufalcon::10::Falcon Link:/tmp:uucp\n");
  LinePeer peer;
  peer.send("Ufalcon\r\r");
  EXPECT_EQ(login(), 'K');
  EXPECT_NE(peer.received(100).find("\r\nlogin failed"), std::string::npos);
}

TEST_F(Login, CryptHashInPasswordField) {
  struct crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char *hash = crypt_r("secret", "$6$velksalt$", &data);
  ASSERT_NE(hash, nullptr);
  ASSERT_EQ(hash[0], '$');
  passwd(std::string("Ufalcon:") + hash + ":10::Falcon Link:/tmp:uucp\n");
  UserEntry *u = checkuser("Ufalcon");
  ASSERT_NE(u, nullptr);
  EXPECT_TRUE(passwordmatches(u, "secret"));
  EXPECT_FALSE(passwordmatches(u, "Secret"));
  EXPECT_FALSE(passwordmatches(u, hash));  // the hash itself is no password
  LinePeer peer;
  peer.send("Ufalcon\rsecret\r");
  EXPECT_EQ(login(), 'G');
}

TEST_F(Login, PlainPasswordComparedExactly) {
  passwd("Ufalcon:Secret:10::Falcon Link:/tmp:uucp\n");
  UserEntry *u = checkuser("ufalcon");
  ASSERT_NE(u, nullptr);
  EXPECT_TRUE(passwordmatches(u, "Secret"));
  EXPECT_FALSE(passwordmatches(u, "secret"));
  EXPECT_FALSE(passwordmatches(u, "Secre"));
  EXPECT_FALSE(passwordmatches(u, "Secret2"));
  EXPECT_FALSE(passwordmatches(u, ""));
}

TEST_F(Login, BypassSendsOnlyTheWelcome) {
  passwd("Ufalcon:secret:10::Falcon Link:/tmp:uucp\n");
  LinePeer peer;
  EXPECT_EQ(loginbypass("ufalcon"), 'G');
  std::string wire = peer.received(100);
  EXPECT_EQ(wire.rfind("\r\n\nWelcome to osprey.UUCP; login complete at ", 0), 0u) << wire;
  EXPECT_EQ(wire.find("login:"), std::string::npos);
  EXPECT_EQ(loginbypass("nobody"), 'K');
  EXPECT_EQ(peer.received(100), "\r\nUUCICO login failed");
  EXPECT_NE(logtext().find("loginbypass: login for user nobody failed, bad user id"), std::string::npos);
}

TEST_F(Login, ShellRunsDirectlyInHomeWithOneArgument) {
  std::string home = dir_ + "/userhome";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  std::string script = dir_ + "/reporter";
  writefile("reporter", "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$#\" \"$1\" \"$PWD\" > \"" + dir_ + "/out\"\nexit 3\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  // "UUCP" in capitals is a program name, not the UUCP shell.
  passwd("guest:pw:11::Guest:" + home + ":" + script + " two words\nUpper:pw:12::Upper:" + home + ":UUCP\n");
  char start[4096];
  ASSERT_NE(getcwd(start, sizeof start), nullptr);
  LinePeer peer;
  peer.send("guest\rpw\r");
  EXPECT_EQ(login(), 'K');
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_STREQ(now, start);
  FILE *f = fopen((dir_ + "/out").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[512] = "";
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  fclose(f);
  EXPECT_EQ(std::string(line), "1|two words|" + home + "\n");
  EXPECT_NE(logtext().find("LoginShell: " + script + " return code is 3"), std::string::npos);

  peer.send("upper\rpw\r");
  EXPECT_EQ(login(), 'K');
  EXPECT_NE(logtext().find("LoginShell: Unable to execute user shell"), std::string::npos);
}
}  // namespace
