#include "exec/runprog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace {

long nowms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

std::vector<char *> pointers(const std::vector<std::string> &v) {
  std::vector<char *> p;
  for (const std::string &s : v) p.push_back(const_cast<char *>(s.c_str()));
  p.push_back(nullptr);
  return p;
}

// Reads what is there into keep (up to the limit).  1: more may come;
// 0: end of file; -1: nothing there now (the descriptor is non-blocking).
int drain(int fd, std::string *keep) {
  char buf[8192];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n < 0) return errno == EINTR ? 1 : -1;
  if (n == 0) return 0;
  size_t room = RUN_STDERR_MAX - std::min(keep->size(), RUN_STDERR_MAX);
  keep->append(buf, std::min(room, static_cast<size_t>(n)));
  return 1;
}

// Waits for pid, reading errfd meanwhile; kills the group at the deadline.
void waitfor(pid_t pid, int errfd, int timelimit, RunResult *r) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  long deadline = timelimit > 0 ? nowms() + timelimit * 1000L : 0;
  bool erropen = true;
  for (;;) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      r->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      r->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      break;
    }
    int timeout = -1;
    if (deadline && !r->timedout) {
      long left = deadline - nowms();
      if (left <= 0) {
        kill(-pid, SIGKILL);
        r->timedout = true;
        continue;
      }
      timeout = static_cast<int>(left);
    }
    // Without a pidfd (an old kernel) the child is looked at every 200 ms.
    if (pidfd < 0 && (timeout < 0 || timeout > 200)) timeout = 200;
    struct pollfd p[2];
    nfds_t n = 0;
    if (pidfd >= 0) p[n++] = {pidfd, POLLIN, 0};
    int errslot = erropen ? static_cast<int>(n) : -1;
    if (erropen) p[n++] = {errfd, POLLIN, 0};
    if (poll(p, n, timeout) > 0 && errslot >= 0 && (p[errslot].revents & (POLLIN | POLLHUP | POLLERR)))
      erropen = drain(errfd, &r->errtext) != 0;
  }
  // What is left in the pipe; a descendant may still hold it open.
  while (erropen && drain(errfd, &r->errtext) == 1) {
  }
  if (r->timedout) kill(-pid, SIGKILL);  // nothing of the group outlives its limit
  if (pidfd >= 0) close(pidfd);
}

}  // namespace

RunResult runprogram(const RunSpec &prog) {
  RunResult r;
  int errpipe[2];
  if (pipe2(errpipe, O_CLOEXEC) != 0) {
    r.why = std::string("no pipe: ") + std::strerror(errno);
    return r;
  }
  // Only our end is non-blocking: the program's standard error blocks.
  fcntl(errpipe[0], F_SETFL, O_NONBLOCK);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (prog.input >= 0) posix_spawn_file_actions_adddup2(&fa, prog.input, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (prog.output >= 0) posix_spawn_file_actions_adddup2(&fa, prog.output, 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, errpipe[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!prog.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, prog.dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char *> argv = pointers(prog.argv), envp = pointers(prog.env);
  pid_t pid;
  int rc = posix_spawn(&pid, prog.path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(errpipe[1]);
  if (rc != 0) {
    close(errpipe[0]);
    r.why = prog.path + ": " + std::strerror(rc);
    return r;
  }
  r.started = true;
  waitfor(pid, errpipe[0], prog.timelimit, &r);
  close(errpipe[0]);
  return r;
}

std::string describe(const RunResult &r, int timelimit) {
  if (!r.started) return "not started (" + r.why + ")";
  if (r.timedout) return "killed after " + std::to_string(timelimit) + " seconds";
  if (r.signal) return "signal " + std::to_string(r.signal);
  return "exit status " + std::to_string(r.status);
}
