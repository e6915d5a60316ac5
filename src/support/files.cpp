/*
 * Opens files and changes working directories, creating missing directories on the way: safeopen
 * and enterdir both fall back on makedirs. PushDir saves the current directory on a file-wide
 * stack before entering a new one, and PopDir returns to the top entry, so the calls must pair and
 * nest at most DIRSTACK_MAX deep. The other helpers build paths, write whole buffers and list a
 * directory.
 */
#include "support/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/logging.h"

namespace {
struct DirStack {
  std::vector<std::string> saved;
};
DirStack dirstack;

bool readmode(const char *mode) { return mode != nullptr && mode[0] == 'r'; }
}  // namespace

FILE *safeopen(const char *name, const char *mode, const char *kind) {
  (void)kind;  // text and binary streams are the same here
  FILE *f = std::fopen(name, mode);
  if (f != nullptr || readmode(mode)) return f;
  const char *slash = std::strrchr(name, '/');
  if (slash == nullptr) return nullptr;
  // The directory is everything before the last slash, so for "a/b/c.txt" makedirs gets "a/b".
  std::string dir(name, static_cast<size_t>(slash - name));
  makedirs(dir.c_str());
  return std::fopen(name, mode);
}

int makedirs(const char *path) {
  if (path == nullptr || *path == '\0') return 0;
  std::string copy(path);
  for (char &c : copy)
    if (c == '\\') c = '/';
  // Each slash ends an intermediate level: for "x/y/z", mkdir runs on "x" and then "x/y", and
  // those results are ignored because a level that already exists is normal.
  for (size_t pos = copy.find('/'); pos != std::string::npos; pos = copy.find('/', pos + 1)) {
    if (pos == 0) continue;  // the root exists
    std::string level = copy.substr(0, pos);
    mkdir(level.c_str(), 0777);
  }
  return mkdir(copy.c_str(), 0777) == 0 ? 0 : -1;
}

char *joinpath(char *result, size_t size, const char *directory, const char *name) {
  if (size == 0) return result;
  int n = std::snprintf(result, size, "%s/%s", directory, name);
  // snprintf returns the length it needed, so a value of size or more means the text was cut: with
  // size 8, "dir" and "name" make the 8 characters "dir/name", which leave no room for the NUL.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    logmsg(0, "joinpath: path too long");
    result[0] = '\0';
  }
  return result;
}

std::string joinpath(const std::string &directory, const std::string &name) {
  return directory + "/" + name;
}

int enterdir(const char *path) {
  if (path == nullptr || *path == '\0') return 0;
  makedirs(path);
  return chdir(path) == 0 ? 0 : -1;
}

int PushDir(const char *path) {
  if (dirstack.saved.size() >= DIRSTACK_MAX) FATALEXIT();
  std::vector<char> buf(256);
  // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles from 256 bytes;
  // any other error, or growth past 1 MiB, is the failure exit.
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() > (1u << 20)) {
      REPORTERR("PushDir");
      FATALEXIT();
    }
    buf.resize(buf.size() * 2);
  }
  dirstack.saved.emplace_back(buf.data());
  return enterdir(path);
}

void PopDir() {
  if (dirstack.saved.empty()) FATALEXIT();
  std::string dir = std::move(dirstack.saved.back());
  dirstack.saved.pop_back();
  enterdir(dir.c_str());
}

int dirdepth() { return static_cast<int>(dirstack.saved.size()); }

void resetdirstack() { dirstack.saved.clear(); }

bool writeall(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    // A write interrupted by a signal is tried again. Any other zero or negative result ends with
    // false, and a partial write moves p forward and shrinks n.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::vector<std::string> dirnames(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}
