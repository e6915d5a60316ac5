#include "security/queuecheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "security/reqdir.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/privilege.h"
#include "support/workqueue.h"
#include "transfer/xfercmd.h"

int queuerefuse(const char *fmt, ...) {
  std::fprintf(stderr, "%s: ", program_invocation_short_name);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputs("\n", stderr);
  return 1;
}

std::string absolutepath(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return "";
  return std::string(cwd) + "/" + path;
}

// A field of a work line: printable, no blanks, within its limit.
bool queuewordfits(const char *what, const std::string &text, size_t limit) {
  if (text.size() <= limit && xferwordok(text.c_str())) return true;
  std::string shown;
  for (unsigned char c : text) {
    char buf[8];
    std::snprintf(buf, sizeof buf, c < 0x21 || c > 0x7e ? "\\x%02x" : "%c", c);
    shown += buf;
  }
  std::fprintf(stderr,
               "%s: %s \"%s\" is empty, longer than %zu characters, or holds a blank, a control "
               "character or a byte that is not printable ASCII\n",
               program_invocation_short_name, what, shown.c_str(), limit);
  return false;
}

// Opens one file to send with the caller's rights; it must be a regular
// file.
int opensource(const std::string &arg, SourceFile *src) {
  src->name = absolutepath(arg);
  if (!queuewordfits("file name", src->name, XFERNAME_MAX)) return 1;
  src->fd = openascaller(src->name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (src->fd < 0) return queuerefuse("cannot read %s: %s", arg.c_str(), std::strerror(errno));
  struct stat st;
  if (fstat(src->fd, &st) != 0 || !S_ISREG(st.st_mode)) return queuerefuse("%s is not a regular file", arg.c_str());
  src->mode = st.st_mode & 0777;
  return 0;
}

// The directory checked for a request, recorded for uucico, which writes
// the file later with the spool owner's rights: it must then find this
// very directory (security/reqdir.h).  Opened with the caller's rights;
// the destination is rewritten with the directory's own path, since
// uucico follows no link to reach it.  Nothing goes into the spool or the
// configuration directories.
static int recorddirectory(const std::string &dir, const std::string &arg, std::string *dest, std::string *dirword) {
  int fd = openascaller(dir.c_str(), O_PATH | O_DIRECTORY);
  if (fd < 0) return queuerefuse("cannot open %s: %s", dir.c_str(), std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return queuerefuse("cannot examine %s: %s", dir.c_str(), std::strerror(errno));
  }
  const char *place = forbiddenplace(fd);
  char real[4096];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), real, sizeof real - 1);
  close(fd);
  if (place != nullptr) return queuerefuse("destination %s lies in %s", arg.c_str(), place);
  if (n > 0 && real[0] == '/' && dir != "/" && dest->compare(0, dir.size(), dir) == 0) {
    real[n] = '\0';
    std::string rest = dest->substr(dir.size());
    *dest = (std::string(real) == "/" ? "" : std::string(real)) + rest;
    if (dest->empty()) *dest = "/";
  }
  // The part still to be made is made below that directory.
  for (size_t at = 0; at != std::string::npos;) {
    size_t next = dest->find('/', at + 1);
    std::string comp = dest->substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (comp == "." || comp == "..")
      return queuerefuse("destination %s holds a \".\" or \"..\" name", arg.c_str());
    at = next;
  }
  if (!queuewordfits("destination", *dest, XFERNAME_MAX)) return 1;
  *dirword = requestdirword(st.st_dev, st.st_ino, st.st_uid);
  return 0;
}

// The local destination of a request, made absolute; the caller must be
// allowed to write into its directory (or, unless faildirs, the nearest
// existing one above it), and to write the file when it exists.  The file is where uucico
// will put it: under a directory (an existing one, or a name ending in
// "/") the remote file's last component, otherwise the mapped name.
int checkdestination(const std::string &arg, const std::string &remotefile, const std::string &system,
                     bool faildirs, std::string *dest, std::string *dirword) {
  *dest = absolutepath(arg);
  if (!queuewordfits("destination", *dest, XFERNAME_MAX)) return 1;
  struct stat st;
  bool isdir = dest->back() == '/' || (stat(dest->c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  std::string dir, file;
  if (isdir) {
    dir = dest->back() == '/' ? dest->substr(0, dest->size() - 1) : *dest;
    file = dir + "/" + remotefile.substr(remotefile.rfind('/') + 1);
  } else {
    file = spoolpath(*dest, system);
    if (file.empty()) return queuerefuse("destination %s cannot be mapped to a local name", arg.c_str());
    dir = file.substr(0, file.rfind('/'));
  }
  if (dir.empty()) dir = "/";
  // A directory that does not exist yet is made by uucico inside the
  // nearest one that does (that one must be writable), unless -f says the
  // request is to fail then.
  if (faildirs && !callercan(dir, F_OK) && errno == ENOENT)
    return queuerefuse("directory %s does not exist (-f)", dir.c_str());
  while (!callercan(dir, F_OK) && errno == ENOENT && dir != "/") {
    size_t slash = dir.rfind('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
  if (!callercan(dir, W_OK | X_OK))
    return queuerefuse("you may not write into %s: %s", dir.c_str(), std::strerror(errno));
  if (callercan(file, F_OK) && !callercan(file, W_OK))
    return queuerefuse("you may not write %s: %s", file.c_str(), std::strerror(errno));
  return recorddirectory(dir, arg, dest, dirword);
}

// The system's name as the host table spells it (the call scans the work
// directory of that spelling).
int hostspelling(std::string *system) {
  logstate.debuglevel = 0;  // only failures of the tables are shown
  HostEntry *h = findhost(system->c_str());
  if (h == BADHOST || h->name[0] == '*')
    return queuerefuse("unknown system \"%s\" (not in the systems file)", system->c_str());
  *system = h->name;
  return 0;
}
