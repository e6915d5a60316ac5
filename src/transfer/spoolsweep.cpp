/*
 * Removes spool temporaries left by runs that have ended. sweepspool looks at the spool's top
 * level, then each neighbour's directory and its C work subdirectory, then the partial-file store.
 * A name of the current form carries a process id and goes once that process is gone; a name of
 * the older dotted form carries none and goes only when it is a regular file at least a day old.
 * Progress files give their pid in a "pid=" line or in a numeric name suffix.
 */
#include "transfer/spoolsweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support/logging.h"
#include "support/spooltemp.h"
#include "transfer/partial.h"
#include "transfer/tempfile.h"

namespace {

constexpr time_t OLD_FORM_AGE = 24 * 60 * 60;

std::vector<std::string> names(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  // An unreadable directory yields no names, so it is skipped without a message.
  if (d == nullptr) return out;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  return out;
}

std::string join(const std::string &dir, const std::string &name) {
  // Top-level entries stay bare relative names in paths and log lines.
  return dir == "." ? name : dir + "/" + name;
}

bool isdir(const std::string &path) {
  struct stat st;
  // lstat keeps a symbolic link to a directory from being swept as one.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void removegone(const std::string &path, pid_t pid) {
  if (unlink(path.c_str()) == 0)
    logmsg(1, "sweepspool: removed %s of process %ld (gone)", path.c_str(), static_cast<long>(pid));
}

// A temporary of the older form: prefix, a dot and 6 random characters.
bool oldform(const std::string &name, const std::string &prefix) {
  // With prefix "lock", "lock.a1B2c3" matches: 4 + 7 = 11 characters, then a dot and six letters
  // or digits.
  if (name.size() != prefix.size() + 7 || name.compare(0, prefix.size(), prefix) != 0 ||
      name[prefix.size()] != '.')
    return false;
  for (size_t i = prefix.size() + 1; i < name.size(); i++)
    if (strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", name[i]) == nullptr)
      return false;
  return true;
}

void removeold(const std::string &path) {
  struct stat st;
  // Symbolic links and anything but regular files are left alone.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (time(nullptr) - st.st_mtime < OLD_FORM_AGE) return;
  if (unlink(path.c_str()) == 0) logmsg(1, "sweepspool: removed %s (a day old)", path.c_str());
}

// The temporaries of one directory whose names start with one of prefixes.
void sweepdir(const std::string &dir, std::initializer_list<const char *> prefixes) {
  for (const std::string &n : names(dir)) {
    for (const char *prefix : prefixes) {
      pid_t pid = 0;
      // Every prefix is tried against every name, so one name may be checked more than once.
      if (spooltempof(n, prefix, &pid)) {
        if (processgone(pid)) removegone(join(dir, n), pid);
      } else if (oldform(n, prefix)) {
        removeold(join(dir, n));
      }
    }
  }
}

// The pid a progress file names ("pid=N" line), 0 when none.
pid_t progresspid(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[2048];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  const char *at = strstr(buf, "\npid=");
  if (at == nullptr) return 0;
  long v = strtol(at + 5, nullptr, 10);
  // Zero, negative or out-of-range values give 0, which removes nothing.
  return v > 0 && v <= 0x7fffffffL ? static_cast<pid_t>(v) : 0;
}

// A neighbour's directory: its lock, failed-work and progress
// temporaries, the progress file of a dead run, and the work directory's
// rewrites.
void sweephost(const std::string &dir) {
  sweepdir(dir, {"lock", "failed"});
  for (const std::string &n : names(dir)) {
    std::string path = join(dir, n);
    if (n == "progress") {
      pid_t pid = progresspid(path);
      if (pid > 0 && processgone(pid)) removegone(path, pid);
    } else if (n.compare(0, 9, "progress.") == 0 && n.size() > 9 &&
               n.find_first_not_of("0123456789", 9) == std::string::npos) {
      pid_t pid = static_cast<pid_t>(strtol(n.c_str() + 9, nullptr, 10));
      if (pid > 0 && processgone(pid)) removegone(path, pid);
    }
  }
  std::string work = join(dir, "C");
  if (isdir(work)) sweepdir(work, {".work"});
}

}  // namespace

void sweepspool() {
  sweepdir(".", {"hostatus", "hostcalls", "work"});
  for (const std::string &n : names(".")) {
    // Hidden names are passed over at the top level.
    if (n[0] == '.') continue;
    if (istempname(n)) {
      removeold(n);  // a received copy of the older kind
      continue;
    }
    // Every other directory is taken to be a neighbour's.
    if (isdir(n)) sweephost(n);
  }
  sweeppartial();
}
