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

// The program's bounded standard output on its way from the pipe into the
// output descriptor.
struct OutputCopy {
  int from = -1;  // our end of the pipe (non-blocking); -1: none, or closed
  int to = -1;    // the output descriptor
  uint64_t limit = 0;
  uint64_t copied = 0;
};

// Moves what the pipe holds into the output.  1: more may come; 0: end of
// file; -1: nothing there now; -2: over the bound or not written (r says
// which).
int copyout(OutputCopy *out, RunResult *r) {
  char buf[65536];
  ssize_t n = read(out->from, buf, sizeof buf);
  if (n < 0) return errno == EINTR ? 1 : -1;
  if (n == 0) return 0;
  if (static_cast<uint64_t>(n) > out->limit - out->copied) {
    r->outputover = true;
    r->outputlimit = out->limit;
    return -2;
  }
  for (ssize_t done = 0; done < n;) {
    ssize_t w = write(out->to, buf + done, static_cast<size_t>(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      r->outputerror = w < 0 ? std::strerror(errno) : "nothing written";
      return -2;
    }
    done += w;
  }
  out->copied += static_cast<uint64_t>(n);
  return 1;
}

// Copies what the pipe holds; at the bound (or a failed write) kills the
// group and stops reading.  False once the pipe is done with.
bool copyoutput(pid_t pid, OutputCopy *out, RunResult *r) {
  int rc = copyout(out, r);
  if (rc == 1 || rc == -1) return true;
  if (rc == -2) kill(-pid, SIGKILL);
  close(out->from);
  out->from = -1;
  return false;
}

// Waits for pid, reading errfd (and the output pipe) meanwhile; kills the
// group at the deadline.
void waitfor(pid_t pid, int errfd, OutputCopy *out, int timelimit, RunResult *r) {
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
    struct pollfd p[3];
    nfds_t n = 0;
    if (pidfd >= 0) p[n++] = {pidfd, POLLIN, 0};
    int errslot = erropen ? static_cast<int>(n) : -1;
    if (erropen) p[n++] = {errfd, POLLIN, 0};
    int outslot = out->from >= 0 ? static_cast<int>(n) : -1;
    if (out->from >= 0) p[n++] = {out->from, POLLIN, 0};
    if (poll(p, n, timeout) <= 0) continue;
    if (errslot >= 0 && (p[errslot].revents & (POLLIN | POLLHUP | POLLERR)))
      erropen = drain(errfd, &r->errtext) != 0;
    if (outslot >= 0 && (p[outslot].revents & (POLLIN | POLLHUP | POLLERR))) copyoutput(pid, out, r);
  }
  // What is left in the pipes; a descendant may still hold them open.
  while (erropen && drain(errfd, &r->errtext) == 1) {
  }
  while (out->from >= 0 && copyout(out, r) == 1) {
  }
  if (r->outputover || !r->outputerror.empty()) kill(-pid, SIGKILL);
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
  OutputCopy out;
  int outpipe[2] = {-1, -1};
  if (prog.output >= 0 && prog.outputlimit > 0) {
    if (pipe2(outpipe, O_CLOEXEC) != 0) {
      r.why = std::string("no pipe: ") + std::strerror(errno);
      close(errpipe[0]);
      close(errpipe[1]);
      return r;
    }
    fcntl(outpipe[0], F_SETFL, O_NONBLOCK);
    fcntl(outpipe[0], F_SETPIPE_SZ, 1 << 20);  // fewer wake-ups; the default size serves too
    out.from = outpipe[0];
    out.to = prog.output;
    out.limit = prog.outputlimit;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (prog.input >= 0) posix_spawn_file_actions_adddup2(&fa, prog.input, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (outpipe[1] >= 0) posix_spawn_file_actions_adddup2(&fa, outpipe[1], 1);
  else if (prog.output >= 0) posix_spawn_file_actions_adddup2(&fa, prog.output, 1);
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
  if (outpipe[1] >= 0) close(outpipe[1]);
  if (rc != 0) {
    close(errpipe[0]);
    if (out.from >= 0) close(out.from);
    r.why = prog.path + ": " + std::strerror(rc);
    return r;
  }
  r.started = true;
  waitfor(pid, errpipe[0], &out, prog.timelimit, &r);
  close(errpipe[0]);
  if (out.from >= 0) close(out.from);
  return r;
}

std::string describe(const RunResult &r, int timelimit) {
  if (!r.started) return "not started (" + r.why + ")";
  if (r.outputover) return "output larger than " + std::to_string(r.outputlimit) + " bytes";
  if (!r.outputerror.empty()) return "output not kept: " + r.outputerror;
  if (r.timedout) return "killed after " + std::to_string(timelimit) + " seconds";
  if (r.signal) return "signal " + std::to_string(r.signal);
  return "exit status " + std::to_string(r.status);
}
