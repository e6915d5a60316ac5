#include "transfer/tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "transfer/xferdeps.h"
#include "transfer/xfercontext.h"

namespace {

constexpr unsigned TEMP_TRIES = 10000;

// The directory part of name including its last "/", or "" without one.
std::string dirpart(const char *name) {
  const char *slash = strrchr(name, '/');
  return slash == nullptr ? std::string() : std::string(name, slash - name + 1);
}

}  // namespace

FILE *opentemp(const char *near, bool createdirs) {
  std::string dir = dirpart(near);
  bool madedirs = false;
  for (unsigned tries = 0; tries < TEMP_TRIES; tries++) {
    unsigned seq = ++xfer.tempseq;
    int n = snprintf(xfer.tempname, sizeof xfer.tempname, "%sTMP%u.$$$", dir.c_str(), seq);
    if (n < 0 || static_cast<size_t>(n) >= sizeof xfer.tempname) {
      xfer.tempname[0] = '\0';
      errno = ENAMETOOLONG;
      return nullptr;
    }
    int fd = open(xfer.tempname, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT && createdirs && !madedirs && !dir.empty()) {
      madedirs = true;
      makedirs(dir.substr(0, dir.size() - 1).c_str());
      xfer.tempseq--;
      continue;
    }
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "wb");
    if (f == nullptr) {
      int e = errno;
      close(fd);
      unlink(xfer.tempname);
      errno = e;
    }
    return f;
  }
  errno = EEXIST;
  return nullptr;
}

int closesynced(FILE *f) {
  int bad = ferror(f);
  if (fflush(f) != 0) bad = 1;
  if (fsync(fileno(f)) != 0 && errno != EINVAL) bad = 1;
  if (fclose(f) != 0) bad = 1;
  return bad ? -1 : 0;
}

void syncdirof(const char *name) {
  std::string dir = dirpart(name);
  if (dir.empty()) dir = ".";
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool isdirectory(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
