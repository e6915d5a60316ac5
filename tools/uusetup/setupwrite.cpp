// Creating a new node's tree: check everything, then create, never replace.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "setup.h"

namespace {
// errno is read here, so this must be called straight after the failing call; makefile builds its
// message before close for that reason.
std::string fault(const std::string &what, const std::string &path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// The parent directories of `path` that are missing are made 0755.
std::string makeparents(const std::string &path) {
  // Each prefix up to a "/" after the first is tried: "/a/b/c" makes "/a" and "/a/b" but not
  // "/a/b/c"; prefixes that exist are left alone.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return fault("cannot create", part);
  }
  return "";
}

std::string makedir(const SetupPlan &plan, const SetupDir &d) {
  std::string why = makeparents(d.path);
  if (!why.empty()) return why;
  if (mkdir(d.path.c_str(), d.mode) != 0) {
    if (errno != EEXIST) return fault("cannot create", d.path);
    struct stat st;
    if (stat(d.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return d.path + " exists and is not a directory";
    return "";  // an existing directory keeps its owner and mode
  }
  // chmod after mkdir sets the full mode, which the umask may have narrowed at mkdir.
  if (chmod(d.path.c_str(), d.mode) != 0) return fault("cannot set the mode of", d.path);
  if (d.owned && plan.chown && !plan.filesonly && chown(d.path.c_str(), plan.owner, plan.group) != 0)
    return fault("cannot give the spool owner", d.path);
  return "";
}

std::string makefile(const SetupPlan &plan, const SetupFile &f) {
  // O_EXCL never replaces and O_NOFOLLOW never follows a link; the file stays 0600 until fchmod
  // gives it its mode after the text is written.
  int fd = open(f.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fault("cannot create", f.path);
  const char *p = f.text.data();
  size_t left = f.text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    // An interrupted write is retried; a write of 0 bytes counts as a failure, so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = fault("cannot write", f.path);
      close(fd);
      return why;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (f.owned && plan.chown && !plan.filesonly && fchown(fd, plan.owner, plan.group) != 0) {
    std::string why = fault("cannot give the spool owner", f.path);
    close(fd);
    return why;
  }
  if (fchmod(fd, f.mode) != 0 || close(fd) != 0) return fault("cannot finish", f.path);
  return "";
}
}  // namespace

std::string setupclash(const SetupPlan &plan) {
  for (const SetupFile &f : setupfiles(plan)) {
    struct stat st;
    // lstat counts a symbolic link, even a dangling one, as existing, as O_EXCL will.
    if (lstat(f.path.c_str(), &st) == 0) return f.path + " exists; nothing was written";
  }
  return "";
}

std::string writesetup(const SetupPlan &plan) {
  std::vector<SetupFile> files = setupfiles(plan);
  // All files are checked before any directory is made, so a clash leaves nothing behind; a later
  // system failure stops at that step and keeps what was already made.
  std::string clash = setupclash(plan);
  if (!clash.empty()) return clash;
  for (const SetupDir &d : setupdirs(plan)) {
    if (plan.filesonly && d.path != plan.confdir) continue;
    std::string why = makedir(plan, d);
    if (!why.empty()) return why;
  }
  for (const SetupFile &f : files) {
    std::string why = makefile(plan, f);
    if (!why.empty()) return why;
  }
  return "";
}
