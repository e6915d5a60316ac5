#include "security/confine.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

ConfineState confinestate;

void resetconfine() { confinestate = ConfineState(); }

namespace {

// The components of rel, or false when one is "." or "..".  Empty
// components ("a//b") are skipped.
bool components(const char *rel, std::vector<std::string> *out) {
  const char *p = rel;
  while (*p != '\0') {
    const char *end = strchr(p, '/');
    size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    std::string c(p, n);
    if (c == "." || c == "..") return false;
    if (n > 0) out->push_back(c);
    p += n;
    if (*p == '/') p++;
  }
  return true;
}

// One call for the whole rest: -1 with errno ENOSYS when the kernel (or a
// seccomp filter) does not offer openat2.
int resolvebeneath(int basefd, const char *rel) {
#ifdef SYS_openat2
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, basefd, rel, &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno == EPERM || errno == E2BIG) errno = ENOSYS;
  if (errno == EXDEV) errno = ELOOP;  // only a link can lead out
  return -1;
#else
  (void)basefd;
  (void)rel;
  errno = ENOSYS;
  return -1;
#endif
}

// Makes a new entry of the directory fd (may be an O_PATH descriptor)
// durable: a directory made for a file must survive a power cut as long
// as the file that is acknowledged in it.
int syncentry(int fd) {
  int d = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return -1;
  int r = fsync(d);
  int e = errno;
  close(d);
  errno = e;
  return r;
}

// The next level below fd, created when missing and asked for.
int openlevel(int fd, const std::string &name, unsigned flags, mode_t dirmode) {
  int nofollow = (flags & CONFINE_FOLLOW) != 0 ? 0 : O_NOFOLLOW;
  int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | nofollow);
  if (next < 0 && errno == ENOENT && (flags & CONFINE_CREATE) != 0) {
    if (mkdirat(fd, name.c_str(), dirmode) != 0) {
      if (errno != EEXIST) return -1;
      return openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | nofollow);
    }
    if (syncentry(fd) != 0 && errno != EINVAL) return -1;  // EINVAL: nothing to sync
    // Ours: give it exactly dirmode, through the descriptor, so that a
    // link put in its place cannot redirect the change.
    next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    // Made by root (uucico started as root): it belongs to whoever owns
    // the level above, so that the spool stays its owner's and programs
    // running as that owner (uux under an MTA) can still write into it.
    struct stat above;
    if (next >= 0 && geteuid() == 0 && fstat(fd, &above) == 0 && above.st_uid != 0 &&
        fchown(next, above.st_uid, above.st_gid) != 0) {
      int e = errno;
      close(next);
      errno = e;
      return -1;
    }
    if (next >= 0 && fchmod(next, dirmode) != 0) {
      int e = errno;
      close(next);
      errno = e;
      return -1;
    }
    return next;
  }
  if (next < 0 && errno == ENOTDIR && nofollow != 0) {
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      errno = ELOOP;
  }
  return next;
}

int walk(int basefd, const std::vector<std::string> &parts, unsigned flags, mode_t dirmode) {
  int fd = basefd;
  for (const std::string &name : parts) {
    int next = openlevel(fd, name, flags, dirmode);
    int e = errno;
    close(fd);
    if (next < 0) {
      errno = e;
      return -1;
    }
    fd = next;
  }
  return fd;
}

}  // namespace

int opendirbeneath(const char *base, const char *rel, unsigned flags, mode_t dirmode) {
  std::vector<std::string> parts;
  if (rel[0] == '/' || !components(rel, &parts)) {
    errno = EINVAL;
    return -1;
  }
  int basefd = open(base[0] != '\0' ? base : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (basefd < 0 || parts.empty()) return basefd;
  if ((flags & CONFINE_FOLLOW) == 0 && !confinestate.noopenat2) {
    int fd = resolvebeneath(basefd, rel);
    if (fd >= 0) {
      close(basefd);
      return fd;
    }
    bool walkon = errno == ENOSYS || (errno == ENOENT && (flags & CONFINE_CREATE) != 0);
    if (!walkon) {
      int e = errno;
      close(basefd);
      errno = e;
      return -1;
    }
  }
  return walk(basefd, parts, flags, dirmode);
}

void splitlast(const std::string &path, std::string *dir, std::string *last) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = "";
    *last = path;
  } else {
    *dir = path.substr(0, slash);
    *last = path.substr(slash + 1);
  }
}

int openfilebeneath(const char *base, const char *rel, unsigned flags) {
  std::string dir, last;
  splitlast(rel, &dir, &last);
  if (last.empty() || last == "." || last == "..") {
    errno = last.empty() ? EISDIR : EINVAL;
    return -1;
  }
  int dirfd = opendirbeneath(base, dir.c_str(), flags & CONFINE_FOLLOW, 0);
  if (dirfd < 0) return -1;
  int nofollow = (flags & CONFINE_FOLLOW) != 0 ? 0 : O_NOFOLLOW;
  int fd = openat(dirfd, last.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | nofollow);
  int e = errno;
  close(dirfd);
  if (fd < 0) {
    errno = e;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    e = errno;
    if (fstat(fd, &st) == 0) e = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    close(fd);
    errno = e;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}
