// The caller login dialogue against a scripted caller on a socket pair.
#include <gtest/gtest.h>

#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
