/*
 * Keeps the process's real and effective ids in a global Privilege filled by resetprivilege, which
 * must run before the other calls read it. When the ids differ ("raised"), the environment is
 * narrowed to the default configuration. openascaller then switches the effective ids to the
 * caller's for one open and back again, and ends the process if switching back fails.
 */
#include "support/privilege.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

Privilege privilege;

void resetprivilege() {
  privilege = Privilege();
  privilege.realuid = getuid();
  privilege.effuid = geteuid();
  privilege.realgid = getgid();
  privilege.effgid = getegid();
  privilege.raised = privilege.realuid != privilege.effuid || privilege.realgid != privilege.effgid;
}

void privilegedenvironment(const char *defaultconfig) {
  if (!privilege.raised) return;
  setenv("VELKSYSRC", defaultconfig, 1);
  unsetenv("VELKUSRRC");
  unsetenv("VELKDEBUG");
}

namespace {
[[noreturn]] void cannotrestore() {
  std::fprintf(stderr, "cannot return to the spool owner's rights\n");
  _exit(69);
}
}  // namespace

int openascaller(const char *path, int flags) {
  // Without raised rights the open runs directly with the process's own ids.
  if (!privilege.raised) return open(path, flags | O_CLOEXEC);
  // The group first: once the user id is the caller's, the group could no
  // longer be switched back.
  if (setegid(privilege.realgid) != 0) return -1;
  // If the user id cannot be switched, the group is restored first, so -1 is returned with the
  // spool owner's ids intact.
  if (seteuid(privilege.realuid) != 0) {
    if (setegid(privilege.effgid) != 0) cannotrestore();
    return -1;
  }
  int fd = open(path, flags | O_CLOEXEC);
  // errno from open is saved because the seteuid and setegid calls after it may overwrite it.
  int saved = errno;
  if (seteuid(privilege.effuid) != 0 || setegid(privilege.effgid) != 0) cannotrestore();
  errno = saved;
  return fd;
}

bool callercan(const std::string &path, int mode) { return access(path.c_str(), mode) == 0; }

std::string callername() {
  struct passwd *pw = getpwuid(privilege.realuid);
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

bool callerowns(const char *dir) {
  // A real uid of 0 passes; otherwise stat follows links and compares the owner with the real uid,
  // and a failed stat gives false.
  if (privilege.realuid == 0) return true;
  struct stat st;
  return stat(dir, &st) == 0 && st.st_uid == privilege.realuid;
}
