/*
 * Tests the ndir directory search, in which opendir takes a directory and a wildcard pattern,
 * readdir returns one matching entry per call until it returns null, and closedir ends the search.
 * Each test gets a fresh temporary directory. Every file and subdirectory it creates is recorded
 * so TearDown can remove them before the directory itself. list() collects and sorts the names a
 * search yields, so the order the filesystem returns them in does not matter.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/logging.h"
#include "support/ndir.h"

namespace {

class NdirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velk-ndir-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const std::string &p : made_) {
      // rmdir fails on a plain file or a symbolic link, and unlink then removes it.
      if (rmdir(p.c_str()) != 0) unlink(p.c_str());
    }
    rmdir(dir_.c_str());
  }
  void file(const std::string &name) {
    FILE *f = fopen((dir_ + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // Files go to the front and subdirectories to the back, so a file inside a subdirectory is
    // removed before rmdir is tried on that subdirectory.
    made_.insert(made_.begin(), dir_ + "/" + name);
  }
  void subdir(const std::string &name) {
    ASSERT_EQ(mkdir((dir_ + "/" + name).c_str(), 0700), 0);
    made_.push_back(dir_ + "/" + name);
  }
  std::vector<std::string> list(const std::string &dir, const char *pattern) {
    std::vector<std::string> names;
    ndir::DIR *search = ndir::opendir(dir.c_str(), pattern);
    EXPECT_NE(search, nullptr);
    // A failed open yields an empty list, so the comparison in the test fails instead of the loop
    // reading from null.
    if (search == nullptr) return names;
    while (ndir::DirEntry *e = ndir::readdir(search)) names.push_back(e->d_name);
    ndir::closedir(search);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(NdirTest, StarDotStarListsEveryPlainFileAsStored) {
  file("Work.C");
  file("noext");
  file("D.Host0001");
  file(".hidden");
  subdir("sub");
  subdir("sub.d");
  ASSERT_EQ(symlink("Work.C", (dir_ + "/link").c_str()), 0);
  made_.insert(made_.begin(), dir_ + "/link");
  // Only the three plain files are listed. The dot file, both subdirectories (even "sub.d") and
  // the symbolic link are left out, and "*.*" still matches "noext", which has no dot.
  EXPECT_EQ(list(dir_, "*.*"), (std::vector<std::string>{"D.Host0001", "Work.C", "noext"}));
  EXPECT_EQ(list(dir_ + "/", "*"), (std::vector<std::string>{"D.Host0001", "Work.C", "noext"}));
  EXPECT_EQ(list(dir_, "*.C"), (std::vector<std::string>{"Work.C"}));
  EXPECT_EQ(list(dir_, "D.*"), (std::vector<std::string>{"D.Host0001"}));
}

TEST_F(NdirTest, PatternMayCarryDirectoryParts) {
  subdir("host");
  file("host/C.work");
  EXPECT_EQ(list(dir_, "host/*.*"), (std::vector<std::string>{"C.work"}));
}

TEST_F(NdirTest, EntryFieldsFollowTheNameLength) {
  struct Case {
    const char *name;
    int reclen;
  } cases[] = {{"a", 12}, {"abc", 12}, {"abcd", 16}, {"abcdefgh", 20}, {"ABCDEFGH.TXT", 24}};
  for (const Case &c : cases) {
    file(c.name);
    // The exact name is the pattern, so files left by earlier cases do not match and one read then
    // the end is expected.
    ndir::DIR *search = ndir::opendir(dir_.c_str(), c.name);
    ASSERT_NE(search, nullptr);
    ndir::DirEntry *e = ndir::readdir(search);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_STREQ(e->d_name, c.name);
    EXPECT_EQ(e->d_namlen, static_cast<int16_t>(strlen(c.name)));
    EXPECT_EQ(e->d_reclen, c.reclen) << c.name;
    EXPECT_EQ(e->d_ino, -1);
    EXPECT_EQ(e->d_off, -1);
    EXPECT_EQ(ndir::readdir(search), nullptr);
    ndir::closedir(search);
  }
}

TEST_F(NdirTest, EmptyDirectoryEndsAtTheFirstRead) {
  ndir::DIR *search = ndir::opendir(dir_.c_str(), "*.*");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(ndir::readdir(search), nullptr);
  // A search that has ended keeps returning null.
  EXPECT_EQ(ndir::readdir(search), nullptr);
  ndir::closedir(search);
}

TEST_F(NdirTest, MissingDirectoryFailsInOpen) {
  EXPECT_EQ(ndir::opendir((dir_ + "/absent").c_str(), "*.*"), nullptr);
  file("plain");
  // A path naming a plain file fails in open just as a missing one does.
  EXPECT_EQ(ndir::opendir((dir_ + "/plain").c_str(), "*.*"), nullptr);
}

// A search object that was never opened makes readdir end the process with code 69.
TEST(NdirDeathTest, ReadingASearchThatIsNotOpenIsAFailureExit) {
  EXPECT_EXIT(
      {
        resetlogging();
        ndir::DIR notopen;
        ndir::readdir(&notopen);
      },
      ::testing::ExitedWithCode(69), "");
}

}  // namespace
