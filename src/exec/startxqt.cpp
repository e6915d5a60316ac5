/*
 * Starts a program of the package as a detached background process with posix_spawn. programdir
 * finds the directory of the running executable through /proc/self/exe, and startdetached resolves
 * a bare name against it. The child gets descriptors 0 to 2 on /dev/null and all others closed, an
 * empty signal mask, every signal at its default action, and a new session. The call returns once
 * the spawn succeeds, without waiting, and the outcome is only logged.
 */
#include "exec/startxqt.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "support/logging.h"

extern char **environ;

std::string programdir() {
  char self[4096];
  // readlink does not add a NUL, hence the room kept and the explicit length; a failure or an
  // empty result gives "".
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  // Keeps everything through the last slash: "/usr/lib/uucp/uucico" gives "/usr/lib/uucp/".
  return path.substr(0, path.rfind('/') + 1);
}

bool startdetached(const std::string &program, const std::vector<std::string> &args) {
  // A name with no slash is joined to programdir; when that is "", the bare name goes to
  // posix_spawn, which takes it relative to the working directory rather than searching PATH.
  std::string path = program.find('/') == std::string::npos ? programdir() + program : program;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd < 3; fd++)
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // In the child, every descriptor from 3 up is closed, so nothing open here leaks into the
  // detached program.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // An empty mask and default actions stop the child from inheriting signals this process blocks
  // or ignores.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string name = path.substr(path.rfind('/') + 1);
  std::vector<char *> argv = {const_cast<char *>(name.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawn returns an error number instead of setting errno, which is why rc is passed to
  // strerror.
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    logmsg(0, "startdetached: cannot start %s: %s", path.c_str(), std::strerror(rc));
    return false;
  }
  logmsg(2, "startdetached: %s started (process %d)", path.c_str(), static_cast<int>(pid));
  return true;
}
