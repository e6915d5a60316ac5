/*
 * Tests showbanner, which prints "name: Velkpost 1.0 (build time)" to standard error only when
 * standard input is a terminal. In that case it also rewrites argv[0] to the bare program name,
 * without directory or ".exe". The tests swap fd 0 for /dev/null or a pseudo-terminal and capture
 * what is written.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "support/banner.h"

namespace {
// Run showbanner with standard input replaced by fd; returns what it wrote.
std::string withstdin(int fd, char **argv) {
  // Fd 0 is saved so that the test process gets its own standard input back afterwards.
  int saved = dup(0);
  dup2(fd, 0);
  testing::internal::CaptureStderr();
  showbanner(argv);
  std::string err = testing::internal::GetCapturedStderr();
  dup2(saved, 0);
  close(saved);
  return err;
}
}  // namespace

TEST(Banner, SilentWhenInputIsNotATerminal) {
  char path[] = "/usr/local/bin/uucico.exe";
  char *argv[] = {path, nullptr};
  int fd = open("/dev/null", O_RDONLY);
  EXPECT_EQ(withstdin(fd, argv), "");
  close(fd);
  EXPECT_STREQ(argv[0], "/usr/local/bin/uucico.exe");
}

TEST(Banner, NameProductVersionAndBuildTime) {
  int master, slave;
  // The pty's slave end is a terminal, so the banner's terminal check passes.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char path[] = "/usr/local/bin/uucico.exe";
  char *argv[] = {path, nullptr};
  std::string err = withstdin(slave, argv);
  close(slave);
  close(master);
  EXPECT_STREQ(argv[0], "uucico");
  // "uucico: Velkpost 1.0 (dMmmyy hh:mm)" with a blank before a one-digit day.
  EXPECT_TRUE(testing::internal::RE::FullMatch(
      err, testing::internal::RE("uucico: Velkpost 1\\.0 \\([ 0-9][0-9][A-Z][a-z][a-z][0-9][0-9] "
                                 "[0-9][0-9]:[0-9][0-9]\\)\n")))
      << err;
}
