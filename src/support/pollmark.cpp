// Poll marks in the spool directory.
#include "support/pollmark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr const char *POLLDIR = ".poll";
}

std::string pollpath(const std::string &name) {
  // Names of 1 to 64 bytes are accepted; a leading '.', any '/', blank, control byte or DEL yields
  // "", so the path is always one entry inside .poll.
  if (name.empty() || name.size() > 64 || name[0] == '.') return "";
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x21 || u == 0x7f) return "";
  }
  return std::string(POLLDIR) + "/" + name;
}

bool pollqueued(const std::string &name) {
  std::string path = pollpath(name);
  struct stat st;
  // lstat is used so that a symbolic link at the mark's path does not count as a queued poll.
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool queuepoll(const std::string &name) {
  std::string path = pollpath(name);
  if (path.empty()) {
    errno = EINVAL;
    return false;
  }
  // The directory is made on first use; an existing one is not an error.
  if (mkdir(POLLDIR, 0700) != 0 && errno != EEXIST) return false;
  // O_NOFOLLOW makes the open fail on a symbolic link; an existing mark is opened again without
  // truncation.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The directory entry must survive a crash: the operator was told the
  // poll is queued.
  bool ok = fsync(fd) == 0;
  close(fd);
  // The directory is synced too, so the new entry lasts; if the directory cannot be opened, the
  // call still succeeds.
  int dfd = open(POLLDIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    if (fsync(dfd) != 0) ok = false;
    close(dfd);
  }
  return ok;
}

void clearpoll(const std::string &name) {
  std::string path = pollpath(name);
  // The result of unlink is ignored, so clearing a mark that does not exist does nothing.
  if (!path.empty()) unlink(path.c_str());
}
