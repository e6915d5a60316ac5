/*
 * Tests loadconfig, which reads the system file named by VELKSYSRC and then an optional user file
 * named by VELKUSRRC. Each test writes its files into a fresh temporary directory, points the
 * variables at them and compares loadconfig's result and everything it wrote to stderr. The cases
 * cover a missing variable, unreadable files, user overrides that are allowed and refused, the
 * full list of required keywords, and defaults that are restored on every load.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/config.h"
#include "support/logging.h"

namespace {
// Sets every required system and user keyword, so a load with only this file succeeds and prints
// nothing.
const char *COMPLETE =
    "confdir=/c\nspooldir=/s\npubdir=/p\ntempdir=/t\nnodename=here\ndomain=here.example\n"
    "mailserv=hub\nrmail=rmail\nrnews=rnews\narchivedir=/a\nmaildir=/m\nnewsdir=/n\n"
    "postmaster=root\nhome=/h\nmailbox=me\nname=Me\n";

class LoadConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, which is why the template is a writable array; the
    // variables are cleared so a value from the calling shell cannot leak in.
    char tmpl[] = "/tmp/velkcfgXXXXXX";
    dir = mkdtemp(tmpl);
    unsetenv("VELKSYSRC");
    unsetenv("VELKUSRRC");
    unsetenv("VELKDEBUG");
    resetlogging();
  }
  void TearDown() override {
    unsetenv("VELKSYSRC");
    unsetenv("VELKUSRRC");
    unsetenv("VELKDEBUG");
    resetlogging();
    // resetkeywords clears what a load stored in configtable, so the next test starts from the
    // defaults.
    resetkeywords(configtable);
    std::system(("rm -rf " + dir).c_str());
  }
  std::string write(const char *name, const std::string &text) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // stderr is captured around the whole load, so every message loadconfig prints becomes part of
  // the compared text.
  bool load(std::string *out) {
    testing::internal::CaptureStderr();
    bool ok = loadconfig(B_UUCICO);
    *out = testing::internal::GetCapturedStderr();
    return ok;
  }
  std::string dir;
};
}  // namespace

TEST_F(LoadConfigTest, SystemVariableMustBeSet) {
  std::string out;
  EXPECT_FALSE(load(&out));
  EXPECT_EQ(out, "environment variable VELKSYSRC must be specified\n");
}

TEST_F(LoadConfigTest, UnreadableFiles) {
  std::string out;
  setenv("VELKSYSRC", (dir + "/none.rc").c_str(), 1);
  EXPECT_FALSE(load(&out));
  // Only the first line is matched exactly; the system's error text follows on its own line,
  // prefixed by the path.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "Cannot open system configuration file \"" + dir + "/none.rc\"\n");
  EXPECT_NE(out.find(dir + "/none.rc: No such file or directory\n"), std::string::npos);

  setenv("VELKSYSRC", write("sys.rc", COMPLETE).c_str(), 1);
  setenv("VELKUSRRC", (dir + "/none.usr").c_str(), 1);
  EXPECT_FALSE(load(&out));
  // A missing user file gets only the one message, without the system error line shown for the
  // system file.
  EXPECT_EQ(out, "Cannot open user configuration file \"" + dir + "/none.usr\"\n");
}

TEST_F(LoadConfigTest, CompleteSystemFileAndUserOverrides) {
  std::string out;
  setenv("VELKSYSRC", write("sys.rc", std::string(COMPLETE) + "options=syslog\n").c_str(), 1);
  setenv("VELKUSRRC", write("usr.rc", "name=Other Person\nnodename=elsewhere\n").c_str(), 1);
  setenv("VELKDEBUG", "7", 1);
  EXPECT_TRUE(load(&out));
  // name may be set from the user file, but nodename is system-only: the user value is dropped
  // with a message and the system value is kept.
  EXPECT_EQ(settings.name, std::string("Other Person"));  // the user file wins
  EXPECT_EQ(settings.nodename, std::string("here"));      // system-only: kept
  EXPECT_EQ(settings.options[OPT_SYSLOG], 1);
  EXPECT_EQ(logstate.debuglevel, 7);
  EXPECT_EQ(out, "User specified system parameter \"nodename\" ignored.\n");
}

TEST_F(LoadConfigTest, EveryMissingRequiredKeywordIsReported) {
  std::string out;
  setenv("VELKSYSRC", write("sys.rc", "nodename=here\nhome=/h\n").c_str(), 1);
  setenv("VELKUSRRC", write("usr.rc", "spooldir=/s\n").c_str(), 1);
  EXPECT_FALSE(load(&out));
  // Missing keywords are all reported in alphabetical order, system and user together; spooldir
  // from the user file does not count, so it is both ignored and missing.
  EXPECT_EQ(out,
            "User specified system parameter \"spooldir\" ignored.\n"
            "System configuration parameter \"archivedir\" must be set.\n"
            "System configuration parameter \"confdir\" must be set.\n"
            "System configuration parameter \"domain\" must be set.\n"
            "User configuration parameter \"mailbox\" must be set.\n"
            "System configuration parameter \"maildir\" must be set.\n"
            "System configuration parameter \"mailserv\" must be set.\n"
            "User configuration parameter \"name\" must be set.\n"
            "System configuration parameter \"newsdir\" must be set.\n"
            "System configuration parameter \"postmaster\" must be set.\n"
            "System configuration parameter \"pubdir\" must be set.\n"
            "System configuration parameter \"rmail\" must be set.\n"
            "System configuration parameter \"rnews\" must be set.\n"
            "System configuration parameter \"spooldir\" must be set.\n"
            "System configuration parameter \"tempdir\" must be set.\n");
}

TEST_F(LoadConfigTest, EachLoadStartsFromTheDefaults) {
  std::string out;
  settings.transferbuffer = 1;
  settings.inmodem = std::string("left over");
  setenv("VELKSYSRC", write("sys.rc", COMPLETE).c_str(), 1);
  EXPECT_TRUE(load(&out));
  // 512 and an unset inmodem are the defaults, so values left by an earlier run are thrown away at
  // load time.
  EXPECT_EQ(settings.transferbuffer, 512);
  EXPECT_FALSE(settings.inmodem.has_value());
}
