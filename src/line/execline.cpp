// Starting, watching and ending the command of an exec: line.
#include "line/execline.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/logging.h"
#include "support/settings.h"
#include "support/showbytes.h"

extern char **environ;

ExecTiming exectiming;

namespace {
constexpr const char PATHVALUE[] = "/usr/local/bin:/usr/bin:/bin";
constexpr size_t ERRLINEMAX = 400;   // longest standard-error line logged whole
constexpr int ERRLINESLOGGED = 200;  // lines logged per command; the rest only counted
constexpr size_t TAILMAX = 400;      // standard error kept for the failure line
constexpr int FALLBACKTICKMS = 50;   // without a process descriptor: look this often

long nowms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// The account of the spool directory's owner (the effective user when the
// spool is not known).
const struct passwd *spoolowner() {
  struct stat st;
  const char *spool = settext(settings.spooldir);
  if (spool[0] != '\0' && stat(spool, &st) == 0) {
    const struct passwd *pw = getpwuid(st.st_uid);
    if (pw != nullptr) return pw;
  }
  return getpwuid(geteuid());
}

std::vector<std::string> environment() {
  const struct passwd *pw = spoolowner();
  std::string home = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
  std::string user = pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
  return {std::string("PATH=") + PATHVALUE, "HOME=" + home, "USER=" + user, "LOGNAME=" + user};
}

// In the child: the line as standard input and output, the pipe as
// standard error, signals as a new program expects them, and the program.
[[noreturn]] void runchild(int line, int err, int report, char **argv, char **envp) {
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) signal(s, SIG_DFL);
  if (dup2(line, 0) < 0 || dup2(line, 1) < 0 || dup2(err, 2) < 0) {
    int e = errno;
    (void)!write(report, &e, sizeof e);
    _exit(127);
  }
  environ = envp;
  execvp(argv[0], argv);
  int e = errno;
  (void)!write(report, &e, sizeof e);
  _exit(127);
}

// Keep the last of standard error for the failure line.
void keeptail(ExecChild &c, const std::string &line) {
  if (!c.errtail.empty()) c.errtail += " / ";
  c.errtail += line;
  if (c.errtail.size() > TAILMAX) c.errtail.erase(0, c.errtail.size() - TAILMAX);
}

void logerrline(ExecChild &c, const std::string &raw) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return;
  bool cut = line.size() > ERRLINEMAX;
  if (cut) line.resize(ERRLINEMAX);
  std::string shown = showbytes(line) + (cut ? "..." : "");
  keeptail(c, shown);
  if (++c.errlines <= ERRLINESLOGGED)
    logmsg(1, "%s: %s", c.program.c_str(), shown.c_str());
  else if (c.errlines == ERRLINESLOGGED + 1)
    logmsg(1, "%s: more standard error, not logged", c.program.c_str());
}

// Read standard error until it would block (or ends); whole lines logged.
void readerr(ExecChild &c) {
  char buf[4096];
  while (c.errfd >= 0) {
    ssize_t n = read(c.errfd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      close(c.errfd);
      c.errfd = -1;
      break;
    }
    c.errpart.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = c.errpart.find('\n', start)) != std::string::npos; start = nl + 1)
      logerrline(c, c.errpart.substr(start, nl - start));
    c.errpart.erase(0, start);
    // A line that never ends is logged in pieces.
    if (c.errpart.size() > ERRLINEMAX) {
      logerrline(c, c.errpart);
      c.errpart.clear();
    }
  }
  if (!c.errpart.empty()) {  // the last line had no line end
    logerrline(c, c.errpart);
    c.errpart.clear();
  }
}

// Whether the command has ended.  It is left a zombie (WNOWAIT) until
// execstop, so that its process group id cannot be taken by another
// program while we may still signal the group.
bool ended(ExecChild &c) {
  if (c.ended) return true;
  if (c.pid < 0) return false;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int r;
  do r = waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT);
  while (r < 0 && errno == EINTR);
  if (r < 0 && errno == ECHILD) {
    c.ended = true;  // reaped elsewhere: nothing to tell
    c.code = -1;
  } else if (r == 0 && info.si_pid == c.pid) {
    c.ended = true;
    c.code = info.si_code;
    c.status = info.si_status;
  }
  return c.ended;
}

// Wait up to ms for the command to end, logging its standard error
// meanwhile; true when it has ended (and is reaped).
bool waitend(ExecChild &c, int ms) {
  long deadline = nowms() + ms;
  for (;;) {
    readerr(c);
    if (ended(c)) {
      readerr(c);
      return true;
    }
    long left = deadline - nowms();
    if (left <= 0) return false;
    struct pollfd fds[2];
    int n = 0;
    if (c.pidfd >= 0) fds[n++] = {c.pidfd, POLLIN, 0};
    if (c.errfd >= 0) fds[n++] = {c.errfd, POLLIN, 0};
    int slice = static_cast<int>(left);
    if (c.pidfd < 0 && slice > FALLBACKTICKMS) slice = FALLBACKTICKMS;
    poll(fds, static_cast<nfds_t>(n), slice);
  }
}

std::string statustext(const ExecChild &c) {
  if (!c.ended) return "still running";
  if (c.code == CLD_EXITED) return "exit status " + std::to_string(c.status);
  if (c.code == CLD_KILLED || c.code == CLD_DUMPED)
    return "killed by signal " + std::to_string(c.status);
  return "ended";
}

void closechild(ExecChild &c) {
  if (c.errfd >= 0) close(c.errfd);
  if (c.pidfd >= 0) close(c.pidfd);
  c = ExecChild();
}
}  // namespace

bool execstart(UartPort &p) {
  std::vector<std::string> words;
  std::string why;
  if (!execwords(p.target.substr(sizeof EXECPREFIX - 1), p.address, words, why)) {
    logmsg(0, "openline: cannot run %s: %s", p.target.c_str(), why.c_str());
    return false;
  }
  std::vector<std::string> env = environment();
  std::vector<char *> argv, envp;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  for (std::string &e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  int sv[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      pipe2(report, O_CLOEXEC) != 0) {
    logmsg(0, "openline: cannot make the line for %s: %s", words[0].c_str(), strerror(errno));
    for (int fd : {sv[0], sv[1], err[0], err[1], report[0], report[1]})
      if (fd >= 0) close(fd);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) runchild(sv[1], err[1], report[1], argv.data(), envp.data());
  int forkerr = errno;
  close(sv[1]);
  close(err[1]);
  close(report[1]);
  if (pid < 0) {
    logmsg(0, "openline: cannot start %s: %s", words[0].c_str(), strerror(forkerr));
    for (int fd : {sv[0], err[0], report[0]}) close(fd);
    return false;
  }
  setpgid(pid, pid);  // also here: the group exists whichever side runs first
  int childerr = 0;
  ssize_t n;
  do n = read(report[0], &childerr, sizeof childerr);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  ExecChild &c = p.exec;
  c = ExecChild();
  c.pid = pid;
  c.program = words[0];
  c.errfd = err[0];
  fcntl(c.errfd, F_SETFL, fcntl(c.errfd, F_GETFL) | O_NONBLOCK);
#ifdef SYS_pidfd_open
  c.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // -1 on older kernels
  if (c.pidfd >= 0) fcntl(c.pidfd, F_SETFD, FD_CLOEXEC);
#endif
  if (n == static_cast<ssize_t>(sizeof childerr)) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    logmsg(0, "openline: cannot run %s: %s", words[0].c_str(), strerror(childerr));
    closechild(c);
    close(sv[0]);
    return false;
  }
  std::string shown;
  for (const std::string &w : words) shown += (shown.empty() ? "" : " ") + showbytes(w);
  logmsg(2, "openline: started %s (process %d)", shown.c_str(), static_cast<int>(pid));
  p.rfd = p.wfd = sv[0];
  return true;
}

void execerrinput(UartPort &p) {
  if (p.exec.errfd >= 0) readerr(p.exec);
}

void execeof(UartPort &p) {
  ExecChild &c = p.exec;
  if (c.pid < 0 || p.rxseen || c.reported) return;
  c.reported = true;
  waitend(c, exectiming.endms);
  std::string tail = c.errtail.empty() ? "" : ": " + c.errtail;
  logmsg(0, "openline: %s ended before the line carried anything (%s)%s", c.program.c_str(),
         statustext(c).c_str(), tail.c_str());
}

void execstop(UartPort &p) {
  ExecChild &c = p.exec;
  if (c.pid < 0) return;
  bool done = waitend(c, exectiming.gracems);
  if (!done) {
    logmsg(4, "closeline: %s still runs; SIGTERM", c.program.c_str());
    kill(-c.pid, SIGTERM);
    done = waitend(c, exectiming.termms);
  }
  if (!done) {
    logmsg(1, "closeline: %s did not end within %d ms of SIGTERM; SIGKILL", c.program.c_str(),
           exectiming.termms);
    kill(-c.pid, SIGKILL);
  }
  // What is left of its group (programs it started) goes with it; the
  // command itself is not reaped yet, so the group id is still its own.
  kill(-c.pid, SIGKILL);
  int status;
  while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!done) {
    c.ended = true;
    c.code = WIFSIGNALED(status) ? CLD_KILLED : CLD_EXITED;
    c.status = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
  }
  readerr(c);
  logmsg(4, "closeline: %s ended (%s)", c.program.c_str(), statustext(c).c_str());
  closechild(c);
}
