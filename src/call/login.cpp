#include "call/login.h"

#include <cerrno>
#include <crypt.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "connect/currentcall.h"
#include "connect/handshake.h"
#include "connect/modemconfig.h"
#include "line/serial.h"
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
                settext(settings.domain), modemdevice().c_str());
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
char welcome(UserEntry *user, const char *who, const std::string &from) {
  const char *date = rfcdate();
  char text[300];
  std::snprintf(text, sizeof text, "\r\n\nWelcome to %s; login complete at %s\r\n", settext(settings.domain),
                date);
  writemsg(text, false);
  logmsg(0, "%s: login user %s (%s) at %s%s", who, user->uid.c_str(), user->realname.c_str(), date,
         from.c_str());
  if (user->shell == "uucp") {
    currentcall.cursecurity = user->security;
    std::snprintf(currentcall.loginname, sizeof currentcall.loginname, "%s", user->uid.c_str());
    return 'G';
  }
  LoginShell(user);
  return 'K';
}

constexpr int ATTEMPTS = 5;

// What one login has seen so far.
struct LoginProgress {
  int attempts = 0;   // failed attempts, counted empty answers included
  int empties = 0;    // answers with nothing printable
  long deadline = 0;  // calendar second at which the login ends
  std::string from;   // " from ADDRESS" on a TCP line, else empty
};

enum class Answer { TEXT, EMPTY, END };

// The calendar clock the line's time-outs run on (time() may lag it by a
// clock tick at the turn of a second).
long calendarseconds() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<long>(t.tv_sec);
}

// The hang-up message ("OOOOOO", six or more O's) of a caller that gave up,
// e.g. after our "login failed": not a user name.
bool hangupmessage(const char *answer) {
  size_t n = 0;
  while (answer[n] == 'O') n++;
  return n >= 6 && answer[n] == '\0';
}

// Read the login answer, prompting again while it holds nothing printable.
// EMPTY once more than the free empty answers came (an attempt); END on a
// time-out, the login's deadline, a lost call, a caller's hang-up message
// or a line that is gone.
Answer readlogin(char *answer, LoginProgress &p) {
  for (;;) {
    writemsg("\r\nlogin: ", false);
    if (readmsg(answer, READ_ECHO, logintiming.answertimeout, p.deadline) < 0) return Answer::END;
    if (std::strcmp(answer, "NO CARRIER") == 0) return Answer::END;
    for (char *p = answer; *p; p++)
      if (printable(static_cast<unsigned char>(*p))) {
        std::memmove(answer, p, std::strlen(p) + 1);
        if (hangupmessage(answer)) {
          logmsg(1, "login: the caller hung up");
          return Answer::END;
        }
        return Answer::TEXT;
      }
    if (++p.empties > logintiming.freeempty) return Answer::EMPTY;
  }
}

// The setting for the hash of an answer that names no hashed password: a
// hash of the password file, so that it costs what a real check costs; a
// SHA-512 setting when the file holds none.
std::string dummysetting() {
  for (const UserEntry &u : usertable.users)
    if (u.password && u.password->size() > 3 && (*u.password)[0] == '$') return *u.password;
  return "$6$velkpostnouser$";
}

bool hashedpassword(const UserEntry *user) {
  return user != nullptr && user->password && !user->password->empty() && (*user->password)[0] == '$';
}
// The login ends without a login: say why when it ran out of time.
char loginended(const LoginProgress &p) {
  if (calendarseconds() >= p.deadline)
    logmsg(0, "login: no login within %d seconds%s; login ended", logintiming.limit, p.from.c_str());
  return 'K';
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

bool checkpassword(const UserEntry *user, const char *answer) {
  bool ok = user != nullptr && passwordmatches(user, answer);
  if (!hashedpassword(user)) {
    struct crypt_data data;
    std::memset(&data, 0, sizeof data);
    (void)crypt_r(answer, dummysetting().c_str(), &data);
  }
  return ok;
}

char login() {
  char answer[MSGMAX], password[MSGMAX];
  LoginProgress p;
  p.deadline = calendarseconds() + logintiming.limit;
  std::string address = linepeer();
  if (!address.empty()) p.from = " from " + address;
  // The pauses let a modem connection settle; a reliable socket or pipe
  // (TCP, a command's socket) has none to wait for.
  bool quick = linequick();
  if (!quick) sleepsecs(logintiming.bannerpause);
  sendbanner();
  if (!quick) delayms(250);
  while (p.attempts < ATTEMPTS) {
    Answer got = readlogin(answer, p);
    if (got == Answer::END) return loginended(p);
    if (got == Answer::EMPTY) {
      p.attempts++;
      continue;
    }
    maskcontrols(answer);
    logmsg(14, "login: login=%s", answer);
    writemsg("\r\nPassword: ", false);
    if (readmsg(password, READ_PLAIN, logintiming.answertimeout, p.deadline) < 0) return loginended(p);
    maskcontrols(password);
    logmsg(14, "login: password=%s", PASSWORD_MASK);
    UserEntry *user = checkuser(answer);
    bool ok = checkpassword(user, password);
    if (user == nullptr) {
      writemsg("\r\nlogin failed", false);
      if (hasalnum(answer)) logmsg(0, "login: login for user %s failed, bad user id%s", answer, p.from.c_str());
      p.attempts++;
      continue;
    }
    if (!ok) {
      writemsg("\r\nlogin failed", false);
      logmsg(0, "login: login user %s (%s) failed, bad password %s%s", user->uid.c_str(),
             user->realname.c_str(), PASSWORD_MASK, p.from.c_str());
      p.attempts++;
      continue;
    }
    return welcome(user, "login", p.from);
  }
  logmsg(0, "login: %d failed attempts (%d empty answers)%s; login ended", p.attempts, p.empties,
         p.from.c_str());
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
  std::string address = linepeer();
  return welcome(user, "loginbypass", address.empty() ? "" : " from " + address);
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
