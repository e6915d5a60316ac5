/*
 * Tests the file helpers: safeopen, makedirs, joinpath, and the directory stack behind PushDir,
 * PopDir and enterdir. The fixture makes a temporary directory, records the starting working
 * directory and resets the directory stack and logging. TearDown empties the stack and returns to
 * the start before deleting the tree, because PushDir changes the process's working directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/files.h"
#include "support/logging.h"

namespace {
bool isdir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string cwd() {
  char buf[4096];
  // Returns an empty string if getcwd fails, so a comparison fails instead of reading an unset
  // buffer.
  return getcwd(buf, sizeof buf) ? buf : "";
}

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velkfilesXXXXXX";
    dir = mkdtemp(tmpl);
    start = cwd();
    resetdirstack();
    resetlogging();
  }
  void TearDown() override {
    resetdirstack();
    ASSERT_EQ(0, chdir(start.c_str()));
    ASSERT_EQ(0, system(("rm -rf " + dir).c_str()));
  }
  std::string dir, start;
};
}  // namespace

TEST_F(FilesTest, SafeopenCreatesMissingLevelsForWritingOnly) {
  std::string name = dir + "/a/b/c/file.txt";
  // The file is opened for reading while the directories above it do not exist, so this must fail.
  EXPECT_EQ(safeopen(name.c_str(), "r", "t"), nullptr);
  EXPECT_FALSE(isdir(dir + "/a"));  // read modes never create anything
  FILE *f = safeopen(name.c_str(), "w", "b");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(isdir(dir + "/a/b/c"));
  f = safeopen(name.c_str(), "r", "t");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

TEST_F(FilesTest, Makedirs) {
  EXPECT_EQ(makedirs(""), 0);
  // Returns 0 when it creates the levels, including for an empty path.
  EXPECT_EQ(makedirs((dir + "\\x\\y").c_str()), 0);  // backslashes count as "/"
  EXPECT_TRUE(isdir(dir + "/x/y"));
  // makedirs returns -1 when the last level already exists.
  EXPECT_EQ(makedirs((dir + "/x/y").c_str()), -1);  // the last level exists already
}

TEST_F(FilesTest, JoinpathKeepsCase) {
  char buf[64];
  EXPECT_STREQ(joinpath(buf, sizeof buf, "/home/Fred/Spool", "Systems"), "/home/Fred/Spool/Systems");
  EXPECT_EQ(joinpath(std::string("C:/SPOOL"), "Systems"), "C:/SPOOL/Systems");
  char small[8];
  testing::internal::CaptureStderr();
  // On overflow the result is an empty string and a message goes to stderr.
  EXPECT_STREQ(joinpath(small, sizeof small, "/abc", "def"), "");  // 8 bytes needed with the NUL
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "joinpath: path too long\n");
  // "/ab/def" is 7 characters, so with its NUL it exactly fills the 8-byte buffer.
  EXPECT_STREQ(joinpath(small, sizeof small, "/ab", "def"), "/ab/def");
}

TEST_F(FilesTest, PushDirEntersCreatesAndPopDirReturns) {
  std::string target = dir + "/spool/deep";
  // The target does not exist beforehand, so PushDir must create it before entering it.
  EXPECT_EQ(PushDir(target.c_str()), 0);
  EXPECT_EQ(cwd(), target);
  // An empty path still counts as a push, which is why the depth below is 2 and two pops are
  // needed.
  EXPECT_EQ(PushDir(""), 0);  // an empty path changes nothing
  EXPECT_EQ(cwd(), target);
  EXPECT_EQ(dirdepth(), 2);
  PopDir();
  PopDir();
  EXPECT_EQ(cwd(), start);
  EXPECT_EQ(dirdepth(), 0);
  std::string file = dir + "/plain";
  std::fclose(std::fopen(file.c_str(), "w"));
  // A path naming a regular file cannot be entered.
  EXPECT_EQ(enterdir(file.c_str()), -1);
}

TEST_F(FilesTest, StackLimits) {
  // Each EXPECT_EXIT runs in a child process, so the parent's stack is still empty afterwards.
  // Eleven pushes exceed the limit, while DIRSTACK_MAX pushes in the parent do not.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 11; ++i) PushDir(dir.c_str());
      },
      testing::ExitedWithCode(69), "");
  // Popping an empty stack also exits with code 69.
  EXPECT_EXIT(PopDir(), testing::ExitedWithCode(69), "");
  for (int i = 0; i < DIRSTACK_MAX; ++i) PushDir(dir.c_str());
  EXPECT_EQ(dirdepth(), DIRSTACK_MAX);
}
