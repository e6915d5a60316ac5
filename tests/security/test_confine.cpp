// Opening below a granted directory: no symbolic link is followed, no
// name leads out, missing levels are created with exact modes.  Every
// case runs twice: with openat2 (where the kernel has it) and with the
// component walk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "security/confine.h"

namespace {

// The parameter sets confinestate.noopenat2: false tries openat2, and true forces the component
// walk. The two instances are named Openat2 and Walk below.
class Confine : public ::testing::TestWithParam<bool> {
 protected:
  std::string top, base, outside;
  void SetUp() override {
    // Reset before the flag is set, since resetconfine would otherwise clear it.
    resetconfine();
    confinestate.noopenat2 = GetParam();
    char tmpl[] = "/tmp/velk-confine-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top = tmpl;
    base = top + "/pub";
    outside = top + "/outside";
    for (const std::string &d : {base, outside, base + "/a", base + "/a/b"})
      ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    put(outside + "/secret", "secret");
    put(base + "/a/b/f", "inside");
    put(base + "/file", "plain");
    // link and flink lead out to outside by absolute names. a/inner leads back to a and a/near to
    // b/f, so both stay inside the base, yet the cases below still refuse them.
    ASSERT_EQ(symlink(outside.c_str(), (base + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (base + "/flink").c_str()), 0);
    ASSERT_EQ(symlink("../a", (base + "/a/inner").c_str()), 0);  // stays inside
    ASSERT_EQ(symlink("b/f", (base + "/a/near").c_str()), 0);
    ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0644), 0);
  }
  void TearDown() override {
    resetconfine();
    std::string cmd = "rm -rf '" + top + "'";
    // rm -rf removes the links themselves without following them, so outside goes only as part of
    // top.
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  static void put(const std::string &path, const std::string &text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  // One read of up to 64 bytes, enough for the short texts written here; empty on error or end of
  // file.
  static std::string readfd(int fd) {
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, n) : std::string();
  }
  // lstat, so a link counts as existing even if it leads nowhere.
  static bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
};

TEST_P(Confine, DirectoriesResolveBelowTheBaseWithoutLinks) {
  // Any link on the way gives ELOOP, even one that stays inside. A plain file in the way gives
  // ENOTDIR, and names with . or .. components or a leading slash give EINVAL. The empty name
  // opens the base itself.
  const struct {
    const char *rel;
    int err;  // 0: opened
  } cases[] = {
      {"", 0},           {"a", 0},           {"a/b", 0},          {"a//b", 0},
      {"link", ELOOP},   {"link/x", ELOOP},  {"a/inner", ELOOP},  {"a/inner/b", ELOOP},
      {"file", ENOTDIR}, {"missing", ENOENT}, {"a/missing/b", ENOENT},
      {"../pub", EINVAL}, {"a/../a", EINVAL}, {"a/./b", EINVAL},  {"/etc", EINVAL},
  };
  for (const auto &c : cases) {
    errno = 0;
    int fd = opendirbeneath(base.c_str(), c.rel, 0, 0755);
    if (c.err == 0) {
      EXPECT_GE(fd, 0) << c.rel << ": " << strerror(errno);
    } else {
      EXPECT_EQ(fd, -1) << c.rel;
      EXPECT_EQ(errno, c.err) << c.rel << ": " << strerror(errno);
    }
    if (fd >= 0) close(fd);
  }
  // The administrator's own links in the base are followed.
  int fd = opendirbeneath((base + "/link").c_str(), "", 0, 0755);
  // Only the relative part is confined: a base that is itself a link is opened through it.
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

TEST_P(Confine, MissingLevelsAreCreatedWithExactModesAndNeverThroughALink) {
  // Under umask 077, a directory made with 0755 would become 0700, so the mode checks below show
  // that created levels ignore the umask.
  mode_t old = umask(077);
  int fd = opendirbeneath(base.c_str(), "a/new/deep", CONFINE_CREATE, 0755);
  EXPECT_GE(fd, 0) << strerror(errno);
  if (fd >= 0) close(fd);
  fd = opendirbeneath(base.c_str(), "spool/x", CONFINE_CREATE, 0700);
  EXPECT_GE(fd, 0) << strerror(errno);
  if (fd >= 0) close(fd);
  errno = 0;
  // A link met while creating gives ELOOP, and the exists check below shows that nothing was made
  // inside outside.
  EXPECT_EQ(opendirbeneath(base.c_str(), "link/made", CONFINE_CREATE, 0755), -1);
  EXPECT_EQ(errno, ELOOP);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat((base + "/a/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((base + "/a/new/deep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((base + "/spool/x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(exists(outside + "/made"));
}

TEST_P(Confine, FilesAreRegularAndReachedWithoutLinks) {
  const struct {
    const char *rel;
    int err;
    const char *text;
  } cases[] = {
      {"a/b/f", 0, "inside"}, {"a//b/f", 0, "inside"}, {"file", 0, "plain"},
      {"flink", ELOOP, ""},   {"link/secret", ELOOP, ""}, {"a/near", ELOOP, ""},
      {"a/inner/b/f", ELOOP, ""}, {"a", EISDIR, ""},    {"a/", EISDIR, ""},
      {"fifo", EACCES, ""},  // a pipe would block: refused at once
      {"missing", ENOENT, ""},
  };
  for (const auto &c : cases) {
    errno = 0;
    int fd = openfilebeneath(base.c_str(), c.rel, 0);
    if (c.err == 0) {
      ASSERT_GE(fd, 0) << c.rel << ": " << strerror(errno);
      EXPECT_EQ(readfd(fd), c.text) << c.rel;
      // The file comes back in blocking mode.
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.rel;
      close(fd);
    } else {
      EXPECT_EQ(fd, -1) << c.rel;
      EXPECT_EQ(errno, c.err) << c.rel << ": " << strerror(errno);
      if (fd >= 0) close(fd);
    }
  }
  // A local user's own request follows links.
  int fd = openfilebeneath(base.c_str(), "link/secret", CONFINE_FOLLOW);
  // CONFINE_FOLLOW lets link/secret lead out of the base and read the file in outside.
  ASSERT_GE(fd, 0);
  EXPECT_EQ(readfd(fd), "secret");
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(OpenatTwoAndWalk, Confine, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                           return p.param ? std::string("Walk") : std::string("Openat2");
                         });

}  // namespace
