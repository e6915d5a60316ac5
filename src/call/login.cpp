#include "call/login.h"

#include <cerrno>
#include <crypt.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "connect/currentcall.h"
#include "connect/handshake.h"
#include "connect/modemconfig.h"
#include "support/dates.h"
#include "support/files.h"
#include "support/breaksig.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/timing.h"
#include "support/usertabl.h"

LoginTiming logintiming;

namespace {
// Shown in the log in place of any password answer.
constexpr const char *PASSWORD_MASK = "********";

bool printable(unsigned char c) { return c >= 33 && c <= 126; }

void sendbanner() {
  struct utsname u;
  int major = 0, minor = 0;
  const char *sysname = "Linux";
  if (uname(&u) == 0) {
    sysname = u.sysname;
    std::sscanf(u.release, "%d.%d", &major, &minor);
  }
  char text[300];
  std::snprintf(text, sizeof text, "\r\n\n%s %d.%02d (%s) (%s)\r\n", sysname, major, minor,
                settext(settings.domain), modemconfig.device ? modemconfig.device->c_str() : "");
  writemsg(text, false);
}

// Controls (below 32) from the first printable character on become "?".
void maskcontrols(char *s) {
  for (; *s; s++)
    if (static_cast<unsigned char>(*s) < 32) *s = '?';
}

bool hasalnum(const char *s) {
  for (; *s; s++)
    if ((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || (*s >= '0' && *s <= '9')) return true;
  return false;
}

// Equal texts, looking at every byte of the longer one whatever differs.
bool sametext(const std::string &a, const std::string &b) {
  size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; i++) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

// Welcome the user; 'G' with the permissions set for a UUCP caller, else
// run the user's shell and 'K'.
char welcome(UserEntry *user, const char *who) {
  const char *date = rfcdate();
  char text[300];
  std::snprintf(text, sizeof text, "\r\n\nWelcome to %s; login complete at %s\r\n", settext(settings.domain),
                date);
  writemsg(text, false);
  logmsg(0, "%s: login user %s (%s) at %s", who, user->uid.c_str(), user->realname.c_str(), date);
  if (user->shell == "uucp") {
    currentcall.cursecurity = user->security;
    return 'G';
  }
  LoginShell(user);
  return 'K';
}

// Read the login answer, prompting again while it holds nothing printable.
// False on a time-out or a lost call.
bool readlogin(char *answer) {
  for (;;) {
    writemsg("\r\nlogin: ", false);
    if (readmsg(answer, READ_ECHO, logintiming.answertimeout) < 0) return false;
    if (std::strcmp(answer, "NO CARRIER") == 0) return false;
    for (char *p = answer; *p; p++)
      if (printable(static_cast<unsigned char>(*p))) {
        std::memmove(answer, p, std::strlen(p) + 1);
        return true;
      }
  }
}
}  // namespace

bool passwordmatches(const UserEntry *user, const char *answer) {
  if (user == nullptr || !user->password || user->password->empty()) return false;
  const std::string &stored = *user->password;
  if (stored[0] == '$') {
    struct crypt_data data;
    std::memset(&data, 0, sizeof data);
    const char *hash = crypt_r(answer, stored.c_str(), &data);
    if (hash == nullptr || hash[0] == '*') return false;
    return sametext(hash, stored);
  }
  return sametext(answer, stored);
}

char login() {
  char answer[MSGMAX], password[MSGMAX];
  sleepsecs(logintiming.bannerpause);
  sendbanner();
  delayms(250);
  for (int attempt = 0; attempt < 5; attempt++) {
    if (!readlogin(answer)) return 'K';
    maskcontrols(answer);
    logmsg(14, "login: login=%s", answer);
    writemsg("\r\nPassword: ", false);
    if (readmsg(password, READ_PLAIN, logintiming.answertimeout) < 0) return 'K';
    maskcontrols(password);
    logmsg(14, "login: password=%s", PASSWORD_MASK);
    UserEntry *user = checkuser(answer);
    if (user == nullptr) {
      writemsg("\r\nlogin failed", false);
      if (hasalnum(answer)) logmsg(0, "login: login for user %s failed, bad user id", answer);
      continue;
    }
    if (!passwordmatches(user, password)) {
      writemsg("\r\nlogin failed", false);
      logmsg(0, "login: login user %s (%s) failed, bad password %s", user->uid.c_str(), user->realname.c_str(),
             PASSWORD_MASK);
      continue;
    }
    return welcome(user, "login");
  }
  return 'K';
}

char loginbypass(const char *uid) {
  logmsg(14, "loginbypass: login=%s", uid);
  UserEntry *user = checkuser(uid);
  if (user == nullptr) {
    writemsg("\r\nUUCICO login failed", false);
    logmsg(0, "loginbypass: login for user %s failed, bad user id", uid);
    return 'K';
  }
  return welcome(user, "loginbypass");
}

namespace {
// Start program with its argument text; errno of a failed start is sent
// back through a close-on-exec pipe.  Returns the exit status, or -1 with
// errno set when the program could not be started.
int runprogram(const std::string &program, const std::string &args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    close(fds[0]);
    char *argv[3] = {const_cast<char *>(program.c_str()), nullptr, nullptr};
    if (!args.empty()) argv[1] = const_cast<char *>(args.c_str());
    execv(program.c_str(), argv);
    int e = errno;
    (void)!write(fds[1], &e, sizeof e);
    _exit(127);
  }
  close(fds[1]);
  int childerr = 0;
  ssize_t n;
  do n = read(fds[0], &childerr, sizeof childerr);
  while (n < 0 && errno == EINTR);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    if (breakpending) kill(pid, SIGTERM);  // stopping: the caller's program goes first
  }
  if (n == static_cast<ssize_t>(sizeof childerr)) {
    errno = childerr;
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
}  // namespace

void LoginShell(const UserEntry *user) {
  std::string shell = user->shell;
  size_t end = shell.find_first_of(" \t");
  std::string program = shell.substr(0, end);
  std::string args;
  if (end != std::string::npos) args = shell.substr(end + 1);
  logmsg(1, "LoginShell: Invoking %s in directory %s", user->shell.c_str(), user->homedir.c_str());
  delayms(250);
  PushDir(user->homedir.c_str());
  int rc = runprogram(program, args);
  int saved = errno;
  PopDir();
  if (rc < 0) {
    errno = saved;
    logmsg(0, "LoginShell: Unable to execute user shell");
    REPORTERR(program.c_str());
    return;
  }
  logmsg(rc == 0 ? 4 : 0, "LoginShell: %s return code is %d", program.c_str(), rc);
}
