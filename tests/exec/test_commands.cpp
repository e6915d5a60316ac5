// Which program a caller's COMMANDS list lets run, and the words it may get.
#include <gtest/gtest.h>

#include <string>

#include "exec/commands.h"
#include "exec/xfile.h"
#include "fixtures/temptree.h"
#include "security/security.h"
#include "support/settings.h"

namespace {

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    resetsettings();
    bin = tree.mkdir("bin");
    tree.write("bin/rmail", "#!/bin/sh\n");
    tree.write("bin/rnews", "#!/bin/sh\n");
    tree.write("bin/lp", "#!/bin/sh\n");
    tree.write("bin/notexec", "");
    for (const char *f : {"bin/rmail", "bin/rnews", "bin/lp"}) chmod(tree.path(f).c_str(), 0755);
    settings.path = bin;
  }
  void TearDown() override { resetsettings(); }
  TempTree tree;
  std::string bin;
};

TEST_F(Commands, TheListDecidesAndTheSettingsNameWhatRuns) {
  settings.rmail = "/usr/sbin/special-rmail";
  SecurityEntry e;
  e.commands = {"rmail", "rnews", "/opt/news/bin/rnews2", "lp", "notexec", "missing"};
  const struct {
    const char *program;
    bool ok;
    std::string path;  // or the start of the reason
  } cases[] = {
      {"rmail", true, "/usr/sbin/special-rmail"},  // the rmail setting
      {"rnews", true, bin + "/rnews"},              // no rnews setting: found in PATH
      {"rnews2", true, "/opt/news/bin/rnews2"},     // an absolute entry by its last component
      {"/opt/news/bin/rnews2", true, "/opt/news/bin/rnews2"},
      {"lp", true, bin + "/lp"},
      {"sh", false, "not permitted"},
      {"/bin/rmail", false, "not permitted"},       // a path is no simple name of the list
      {"../bin/lp", false, "not permitted"},
      {"RMAIL", false, "not permitted"},
      {"notexec", false, "not found"},
      {"missing", false, "not found"},
  };
  for (const auto &c : cases) {
    std::string path, why;
    EXPECT_EQ(resolvecommand(e, c.program, &path, &why), c.ok) << c.program;
    if (c.ok) EXPECT_EQ(path, c.path) << c.program;
    else EXPECT_EQ(why.compare(0, c.path.size(), c.path), 0) << c.program << ": " << why;
  }
}

TEST_F(Commands, DefaultListAllowsMailAndNewsOnly) {
  SecurityEntry e;
  e.commands = {"rmail", "rnews"};  // what an entry without COMMANDS gets
  std::string path, why;
  EXPECT_TRUE(resolvecommand(e, "rmail", &path, &why));
  EXPECT_EQ(path, bin + "/rmail");
  EXPECT_FALSE(resolvecommand(e, "lp", &path, &why));
  e.commands.clear();
  EXPECT_FALSE(resolvecommand(e, "rmail", &path, &why));
}

TEST_F(Commands, ArgumentsAreChecked) {
  const struct {
    std::vector<std::string> command;
    bool shell;
    bool ok;
  } cases[] = {
      {{"rmail", "bob", "gw!alice", "carol@example.org"}, false, true},
      {{"rmail", "-oQ/tmp/x", "bob"}, false, false},  // an option smuggled to the MTA
      {{"rnews", "-v"}, false, true},                 // only rmail's words may not be options
      {{"rmail", "bob;rm"}, false, false},
      {{"rmail", "$(id)"}, false, false},
      {{"rmail", "`id`"}, false, false},
      {{"rmail", "a|b"}, false, false},
      {{"rmail", "a>b"}, false, false},
      {{"rmail", "a*"}, false, false},
      {{"lp", "a|b"}, true, true},                    // a job that runs through the shell
  };
  for (const auto &c : cases) {
    ExecJob job;
    job.command = c.command;
    job.shell = c.shell;
    std::string why;
    EXPECT_EQ(argumentsok(job, &why), c.ok) << c.command[1];
  }
}

}  // namespace
