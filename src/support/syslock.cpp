#include "support/syslock.h"
#include "support/workqueue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "support/files.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/spooltemp.h"

SysLockState syslock;

namespace {
constexpr int TAKE_ATTEMPTS = 5;  // a lock removed under us is looked up again

pid_t ownerpid = 0;  // the process that holds syslock.fd (not a forked child)

std::string hostdir(const char *name) {
  char dir[1024];
  std::snprintf(dir, sizeof dir, "%s/%.8s", settext(settings.spooldir), name);
  return dir;
}

pid_t readpid(int fd) {
  char buf[32];
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  buf[n] = '\0';
  char *end = nullptr;
  long v = std::strtol(buf, &end, 10);
  if (end == buf || v <= 0 || v > 0x7fffffffL) return 0;
  return static_cast<pid_t>(v);
}

// The descriptor still names the file under path (not one removed by a
// holder releasing it while we were taking it).
bool stillthere(int fd, const std::string &path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool writepid(int fd) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%ld\n", static_cast<long>(getpid()));
  return ftruncate(fd, 0) == 0 && pwrite(fd, buf, static_cast<size_t>(n), 0) == n;
}

void atexitrelease() {
  if (ownerpid == getpid()) unlocksystem();
}

void hold(int fd, const std::string &path) {
  syslock.fd = fd;
  syslock.path = path;
  ownerpid = getpid();
  if (!syslock.handler) {
    std::atexit(atexitrelease);
    syslock.handler = true;
  }
}

// A new file beside the lock, already holding our pid and locked by us:
// it becomes the lock by link() (or rename() over a stale one), so the
// lock never exists without its pid.  -1 on failure (logged).
int preparelock(const std::string &dir, std::string *tmp) {
  std::string name = dir + "/" + spooltemplate("lock");
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) {
    logmsg(0, "locksystem: cannot create a file in %s: %s", dir.c_str(), std::strerror(errno));
    return -1;
  }
  *tmp = buf.data();
  givetospoolowner(fd);  // made by root's uustat, it is still the spool owner's to take over
  if (fchmod(fd, 0600) != 0 || !writepid(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    logmsg(0, "locksystem: cannot write %s: %s", tmp->c_str(), std::strerror(errno));
    unlink(tmp->c_str());
    close(fd);
    return -1;
  }
  return fd;
}

// One attempt with our prepared file: 1 taken, 0 busy, -1 error, 2 look
// again (the lock vanished or changed under us).
int trytake(const std::string &path, const std::string &tmp, pid_t *holder) {
  if (link(tmp.c_str(), path.c_str()) == 0) return 1;
  if (errno != EEXIST) {
    logmsg(0, "locksystem: cannot make %s: %s", path.c_str(), std::strerror(errno));
    return -1;
  }
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 2;
    logmsg(0, "locksystem: cannot open %s: %s", path.c_str(), std::strerror(errno));
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (e == EWOULDBLOCK) *holder = readpid(fd);
    close(fd);
    if (e == EWOULDBLOCK) return 0;
    logmsg(0, "locksystem: cannot lock %s: %s", path.c_str(), std::strerror(e));
    return -1;
  }
  if (!stillthere(fd, path)) {  // released while we were taking it
    close(fd);
    return 2;
  }
  pid_t old = readpid(fd);
  bool replaced = rename(tmp.c_str(), path.c_str()) == 0;
  int e = errno;
  close(fd);
  if (!replaced) {
    logmsg(0, "locksystem: cannot replace %s: %s", path.c_str(), std::strerror(e));
    return -1;
  }
  logmsg(1, "locksystem: stale lock %s of process %ld (gone) taken over", path.c_str(),
         static_cast<long>(old));
  return 3;  // ours, the prepared file now under the name
}
}  // namespace

std::string lockpath(const char *name) { return hostdir(name) + "/lock"; }

LockResult locksystem(const char *name, pid_t *holder) {
  unlocksystem();
  pid_t ignored = 0;
  if (holder == nullptr) holder = &ignored;
  *holder = 0;
  std::string dir = hostdir(name);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    makedirs(settext(settings.spooldir));
    makeprivatedirs(dir);  // the spool owner's, also when root makes it
  }
  std::string path = lockpath(name), tmp;
  int mine = preparelock(dir, &tmp);
  if (mine < 0) return LockResult::error;
  for (int i = 0; i < TAKE_ATTEMPTS; i++) {
    int r = trytake(path, tmp, holder);
    if (r == 2) continue;
    if (r == 1) unlink(tmp.c_str());  // linked: the lock name stays
    if (r == 1 || r == 3) {
      hold(mine, path);
      return LockResult::taken;
    }
    unlink(tmp.c_str());
    close(mine);
    return r == 0 ? LockResult::busy : LockResult::error;
  }
  unlink(tmp.c_str());
  close(mine);
  logmsg(0, "locksystem: %s keeps changing; not taken", path.c_str());
  return LockResult::error;
}

void unlocksystem() {
  if (syslock.fd < 0) return;
  unlink(syslock.path.c_str());
  close(syslock.fd);
  syslock.fd = -1;
  syslock.path.clear();
}

pid_t lockholder(const char *name) {
  int fd = open(lockpath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  pid_t pid = readpid(fd);
  close(fd);
  return pid;
}

void resetsyslock() {
  if (syslock.fd >= 0) close(syslock.fd);
  syslock.fd = -1;
  syslock.path.clear();
}
