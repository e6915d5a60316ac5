// rmail: hand a message that arrived by UUCP to the local mail system.
//
//   rmail RECIPIENT...   (the message on standard input)
//
// The leading "From " line and the ">From " lines after it are removed and
// give the envelope sender (exec/fromline.h); the rest goes unchanged to
// the submission command (exec/submit.h: by default
// "/usr/sbin/sendmail -oi -f SENDER -- RECIPIENT..."), whose exit status
// rmail returns.  No recipient, or one beginning with "-": 64.  No From
// line and no UU_USER and UU_MACHINE to stand for it: 65.  The submission
// command cannot be started: 75 (the job is tried again later).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exec/fromline.h"
#include "exec/submit.h"
#include "support/config.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/toolinfo.h"

extern char **environ;

#ifndef VELK_CONFIG_FILE
#define VELK_CONFIG_FILE "/usr/local/etc/velkpost/config"
#endif

namespace {

constexpr size_t HEAD_MAX = 65536;  // bytes looked at for From lines

std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// The message without its From lines, as a descriptor at its first byte:
// standard input itself when it can seek; else the read end of a pipe that
// a child process fills with the rest of the head and then the rest of
// standard input, so that a message of any size streams through in a fixed
// amount of memory and no disk.  *feeder is that child, or -1.
int messagefd(const std::string &head, size_t skip, pid_t *feeder) {
  *feeder = -1;
  if (lseek(0, static_cast<off_t>(skip), SEEK_SET) == static_cast<off_t>(skip)) return 0;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(p[0]);
    close(p[1]);
    return -1;
  }
  if (pid == 0) {
    close(p[0]);
    signal(SIGPIPE, SIG_DFL);  // the submission ended early: nothing more to do
    bool ok = writeall(p[1], head.data() + skip, head.size() - skip);
    char buf[65536];
    ssize_t n;
    while (ok && (n = read(0, buf, sizeof buf)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0 && writeall(p[1], buf, static_cast<size_t>(n));
    }
    _exit(ok ? 0 : 1);
  }
  close(p[1]);
  *feeder = pid;
  return p[0];
}

// The feeder's end: false when it could not pass the whole message on.
bool fedwhole(pid_t feeder) {
  if (feeder < 0) return true;
  int status = 0;
  while (waitpid(feeder, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (toolinfo(argc, argv, "usage: rmail RECIPIENT... < message\n")) return 0;
  defaultconfig(VELK_CONFIG_FILE);
  std::vector<std::string> recipients(argv + 1, argv + argc);
  if (recipients.empty()) {
    std::fputs("usage: rmail RECIPIENT... < message\n", stderr);
    return 64;
  }
  for (const std::string &r : recipients)
    if (r.empty() || r[0] == '-') {
      std::fprintf(stderr, "rmail: recipient \"%s\" refused\n", r.c_str());
      return 64;
    }
  logstate.debuglevel = 0;
  loadconfig(0x20);  // the submission command; without a configuration, the default
  std::string head;
  char buf[8192];
  while (head.size() < HEAD_MAX) {
    ssize_t n = read(0, buf, std::min(sizeof buf, HEAD_MAX - head.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
    if (head.find('\n') != std::string::npos && head.compare(0, 5, "From ") != 0) break;
  }
  FromResult from = returnpath(head, env("UU_MACHINE"), env("UU_USER"));
  if (!from.ok) {
    std::fputs("rmail: the message has no From line, and UU_USER and UU_MACHINE do not name its sender\n", stderr);
    return 65;
  }
  pid_t feeder;
  int fd = messagefd(head, from.skip, &feeder);
  if (fd < 0) {
    std::fprintf(stderr, "rmail: cannot hold the message: %s\n", std::strerror(errno));
    return 75;
  }
  std::vector<std::string> environment;
  for (char **e = environ; *e != nullptr; e++) environment.push_back(*e);
  RunResult r = submitmail(from.sender, recipients, fd, environment);
  if (fd != 0) close(fd);
  bool whole = fedwhole(feeder);
  if (!r.errtext.empty()) std::fwrite(r.errtext.data(), 1, r.errtext.size(), stderr);
  if (!r.started) {
    std::fprintf(stderr, "rmail: %s\n", r.why.c_str());
    return 75;
  }
  if (r.timedout || r.signal != 0) return 75;
  if (r.status == 0 && !whole) {
    std::fputs("rmail: the message could not be read whole\n", stderr);
    return 75;
  }
  return r.status;
}
