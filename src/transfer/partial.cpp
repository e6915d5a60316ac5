/*
 * Keeps track of partly received copies in PARTIAL_DIR so that a cut transfer can be restarted and
 * leftovers removed. A receiving run calls createpartial, which writes a live record
 * "R.<pid>.<copy>" before making the copy itself. When the call is cut, keeppartial turns that
 * record into a synced "K.<copy>" that also holds the work line; resumepartial later renames a
 * matching K record back into a live R record of the new run. "W." records mark files received
 * whole; takewhole and dropwholerecords consume them. sweeppartial removes what dead runs, expired
 * kept copies and unnamed copies left behind.
 */
#include "transfer/partial.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "support/files.h"
#include "support/logging.h"
#include "support/spooltemp.h"
#include "transfer/tempfile.h"
#include "transfer/multiplex.h"

namespace {

// Attempts at a fresh temp name in createpartial before it gives up with EEXIST.
constexpr int CREATE_TRIES = 100;
constexpr time_t ORPHAN_AGE = 24 * 60 * 60;  // a copy no record names
// readsmall treats a file that is still unread at this size as unreadable, so records stay small.
constexpr size_t RECORD_MAX = 8192;

// Record keys in the order that field indexes them; both lists must stay in step.
const char *const KEYS[] = {"system", "from", "temp", "to", "copy"};

std::string *field(PartialRecord *r, int i) {
  std::string *fields[] = {&r->system, &r->from, &r->temp, &r->to, &r->copy};
  return fields[i];
}

// Every byte up to space, from DEL upward, and the backslash becomes "\xHH", so a value never
// holds a blank or a line end. For example, "a b" becomes "a\x20b" and "\" becomes "\x5C".
std::string escape(const std::string &value) {
  std::string out;
  for (unsigned char c : value) {
    if (c <= 0x20 || c >= 0x7f || c == '\\') {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses escape. A backslash must be followed by "x" and two hex digits in either case, so
// "\x41" gives "A". A lone or short escape makes the whole text invalid.
bool unescape(const std::string &text, std::string *value) {
  value->clear();
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\\') {
      *value += text[i];
      continue;
    }
    if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
    int hi = hexdigit(text[i + 2]), lo = hexdigit(text[i + 3]);
    if (hi < 0 || lo < 0) return false;
    *value += static_cast<char>(hi * 16 + lo);
    i += 3;
  }
  return true;
}

// The text of a small file in dirfd; false when it cannot be read.
bool readsmall(int dirfd, const std::string &name, std::string *text) {
  int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buf[1024];
  ssize_t n;
  // A chunk is only appended while the text is below RECORD_MAX. The result is true only when end
  // of file was reached, so a longer file yields false.
  while ((n = read(fd, buf, sizeof buf)) > 0 && text->size() < RECORD_MAX)
    text->append(buf, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

// Removes a copy a dead run's record names.  Only a name of the copies'
// own form is ever removed.
void removecopy(int partialfd, const std::string &copy, pid_t pid) {
  size_t slash = copy.rfind('/');
  std::string last = slash == std::string::npos ? copy : copy.substr(slash + 1);
  // Only a name of the temp form is removed. A bare name lies in the partial directory, and a name
  // with a slash is taken from the working directory.
  if (!istempname(last)) return;
  int r = slash == std::string::npos ? unlinkat(partialfd, copy.c_str(), 0)
                                     : unlink(copy.c_str());
  if (r == 0)
    logmsg(1, "sweeppartial: removed partial copy %s of process %ld (gone)", copy.c_str(),
           static_cast<long>(pid));
}

}  // namespace

std::string formatpartial(const PartialRecord &record) {
  // This is a copy because field needs a non-const record.
  PartialRecord r = record;
  std::string text;
  for (int i = 0; i < 5; i++) text += std::string(KEYS[i]) + " " + escape(*field(&r, i)) + "\n";
  return text;
}

// Lines with no blank and unknown keys are skipped, and a repeated key keeps its last value. The
// result is false on a bad escape or when any of the five keys is missing, and the record may then
// be partly filled.
bool parsepartial(const std::string &text, PartialRecord *record) {
  bool seen[5] = {};
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string key = line.substr(0, blank);
    for (int i = 0; i < 5; i++) {
      if (key != KEYS[i]) continue;
      if (!unescape(line.substr(blank + 1), field(record, i))) return false;
      seen[i] = true;
    }
  }
  for (bool s : seen)
    if (!s) return false;
  return true;
}

int openpartialdir() {
  // chmod runs only on a new directory, so the umask cannot leave it wider than 0700.
  if (mkdir(PARTIAL_DIR, 0700) == 0) chmod(PARTIAL_DIR, 0700);
  // An O_PATH descriptor serves only as a base for the *at calls. Callers that list the directory
  // open "." through it.
  return open(PARTIAL_DIR, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// True when both descriptors are on the same device and, where both report one, the same mount id.
// It is false when either statx fails.
bool samemount(int dirfd, int otherfd) {
  struct statx a, b;
  if (statx(dirfd, "", AT_EMPTY_PATH, STATX_MNT_ID, &a) != 0 ||
      statx(otherfd, "", AT_EMPTY_PATH, STATX_MNT_ID, &b) != 0)
    return false;
  if (a.stx_dev_major != b.stx_dev_major || a.stx_dev_minor != b.stx_dev_minor) return false;
  if ((a.stx_mask & STATX_MNT_ID) && (b.stx_mask & STATX_MNT_ID)) return a.stx_mnt_id == b.stx_mnt_id;
  return true;
}

int createpartial(int partialfd, int copydirfd, const std::string &copyprefix,
                  PartialRecord *record, std::string *copyname, std::string *recordname) {
  std::string pid = std::to_string(static_cast<long>(getpid()));
  for (int tries = 0; tries < CREATE_TRIES; tries++) {
    std::string name = newtempname();
    // The pid in the record's name lets sweeppartial tell whether the writer still runs.
    std::string rec = "R." + pid + "." + name;
    record->copy = copyprefix + name;
    // The record is created and written before the copy. A run seen without its copy only costs a
    // retry, and a copy seen without its record is protected by ORPHAN_AGE.
    int rfd = openat(partialfd, rec.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600);
    if (rfd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    bool ok = writeall(rfd, formatpartial(*record));
    int e = errno;
    if (close(rfd) != 0 && ok) {
      ok = false;
      e = errno;
    }
    if (!ok) {
      unlinkat(partialfd, rec.c_str(), 0);
      errno = e;
      return -1;
    }
    int fd = openat(copydirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    if (fd >= 0) {
      *copyname = name;
      *recordname = rec;
      return fd;
    }
    e = errno;
    // The copy's name was taken, so this record goes and the loop tries a new name. Any other
    // error ends the attempt.
    unlinkat(partialfd, rec.c_str(), 0);
    if (e != EEXIST) {
      errno = e;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// The name must be "R.<digits>.<temp name>" with 1 to 10 digits and a value from 1 to 0x7fffffff.
// For example, "R.4321.<copy>" gives pid 4321 and the copy name.
bool partialrecordof(const std::string &name, pid_t *pid, std::string *copyname) {
  if (name.compare(0, 2, "R.") != 0) return false;
  size_t dot = name.find('.', 2);
  if (dot == std::string::npos || dot == 2 || dot - 2 > 10) return false;
  long value = 0;
  for (size_t i = 2; i < dot; i++) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + (name[i] - '0');
  }
  std::string copy = name.substr(dot + 1);
  if (value <= 0 || value > 0x7fffffffL || !istempname(copy)) return false;
  *pid = static_cast<pid_t>(value);
  *copyname = copy;
  return true;
}

namespace {
std::string keptname(const std::string &copy) { return "K." + copy; }

// The line under the key "line" of a kept record; false when none.
bool keptline(const std::string &text, std::string *line) {
  // The search runs from the end, so it finds the "line" key that keeppartial appends after the
  // five record keys. The +6 skips "\nline ".
  size_t at = text.rfind("\nline ");
  if (at == std::string::npos) return false;
  size_t end = text.find('\n', at + 1);
  return unescape(text.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6), line);
}
}  // namespace

bool keeppartial(int partialfd, const std::string &recordname, const PartialRecord &record,
                 const std::string &line) {
  std::string name = keptname(record.copy);
  int fd = openat(partialfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  0600);
  if (fd < 0) return false;
  // The kept record is synced before the live record is removed, so a crash between the two still
  // leaves a kept record.
  bool ok = writeall(fd, formatpartial(record) + "line " + escape(line) + "\n") && jobfsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlinkat(partialfd, name.c_str(), 0);
    return false;
  }
  unlinkat(partialfd, recordname.c_str(), 0);
  return true;
}

bool resumepartial(int partialfd, const std::string &system, const std::string &line,
                   std::string *copyname, std::string *recordname) {
  int dfd = openat(partialfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *dir = dfd < 0 ? nullptr : fdopendir(dfd);
  if (dir == nullptr) {
    if (dfd >= 0) close(dfd);
    return false;
  }
  std::vector<std::string> names;
  while (dirent *e = readdir(dir)) names.push_back(e->d_name);
  closedir(dir);
  // All names are read before any rename. A K record is used only if it belongs to this system and
  // line and names the copy its own name carries.
  for (const std::string &n : names) {
    if (n.compare(0, 2, "K.") != 0 || !istempname(n.substr(2))) continue;
    std::string text, kept;
    PartialRecord record;
    if (!readsmall(partialfd, n, &text) || !parsepartial(text, &record) || !keptline(text, &kept))
      continue;
    if (record.system != system || kept != line || record.copy != n.substr(2)) continue;
    std::string rec = "R." + std::to_string(static_cast<long>(getpid())) + "." + record.copy;
    // The kept record becomes a live record of this process, so sweeppartial leaves its copy alone
    // while this run lives. A failed rename ends the search.
    if (renameat(partialfd, n.c_str(), partialfd, rec.c_str()) != 0) return false;
    *copyname = record.copy;
    *recordname = rec;
    return true;
  }
  return false;
}

namespace {
// Names of the directory's entries.
std::vector<std::string> entries(int dirfd) {
  std::vector<std::string> names;
  int dfd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *dir = dfd < 0 ? nullptr : fdopendir(dfd);
  if (dir == nullptr) {
    if (dfd >= 0) close(dfd);
    return names;
  }
  while (dirent *e = readdir(dir)) names.push_back(e->d_name);
  closedir(dir);
  return names;
}

bool wholename(const std::string &name) { return name.size() == 10 && name.compare(0, 2, "W.") == 0; }

std::string wholetext(const std::string &system, const std::string &line) {
  return "system " + escape(system) + "\nline " + escape(line) + "\n";
}
}  // namespace

bool recordwhole(int partialfd, const std::string &system, const std::string &line,
                 std::string *name) {
  for (int tries = 0; tries < 20; tries++) {
    // Eight characters of a fresh temp name after "W." give the 10-character form that wholename
    // accepts.
    std::string n = "W." + newtempname().substr(3, 8);
    int fd = openat(partialfd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // Not flushed: a killed process cannot lose it, and a power cut that
    // does can only make the file arrive a second time, never lose it.
    bool ok = writeall(fd, wholetext(system, line));
    if (close(fd) != 0) ok = false;
    if (!ok) {
      unlinkat(partialfd, n.c_str(), 0);
      return false;
    }
    *name = n;
    return true;
  }
  return false;
}

// Text is compared whole, system and line together. Only the first match is removed, and the
// result is true only if that removal succeeded.
bool takewhole(int partialfd, const std::string &system, const std::string &line) {
  std::string want = wholetext(system, line);
  for (const std::string &n : entries(partialfd)) {
    std::string text;
    if (!wholename(n) || !readsmall(partialfd, n, &text) || text != want) continue;
    return unlinkat(partialfd, n.c_str(), 0) == 0;
  }
  return false;
}

int dropwholerecords(int partialfd, const std::string &system) {
  // Records are matched by their first line, so every whole-file record of this system is removed.
  // The count covers only the removals that succeeded.
  std::string want = "system " + escape(system) + "\n";
  int dropped = 0;
  for (const std::string &n : entries(partialfd)) {
    std::string text;
    if (!wholename(n) || !readsmall(partialfd, n, &text) || text.compare(0, want.size(), want) != 0)
      continue;
    if (unlinkat(partialfd, n.c_str(), 0) == 0) dropped++;
  }
  return dropped;
}

void sweeppartial() {
  int partialfd = open(PARTIAL_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (partialfd < 0) return;
  // A duplicate descriptor is given to fdopendir, so closedir leaves partialfd open for the
  // removals that follow.
  DIR *dir = fdopendir(dup(partialfd));
  if (dir == nullptr) {
    close(partialfd);
    return;
  }
  std::vector<std::string> names;
  while (dirent *e = readdir(dir)) names.push_back(e->d_name);
  closedir(dir);
  std::vector<std::string> named;  // copies a live record names
  time_t now = time(nullptr);
  for (const std::string &n : names) {
    // A record of a file received whole stays as long as a kept copy.
    if (wholename(n)) {
      struct stat st;
      if (fstatat(partialfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          now - st.st_mtime >= RESTART_KEEP && unlinkat(partialfd, n.c_str(), 0) == 0)
        logmsg(1, "sweeppartial: removed record %s/%s of a file received whole, %ld s old",
               PARTIAL_DIR, n.c_str(), static_cast<long>(now - st.st_mtime));
      continue;
    }
    // A copy kept for a restart stays its time, then goes with its record.
    if (n.compare(0, 2, "K.") == 0 && istempname(n.substr(2))) {
      struct stat st;
      if (fstatat(partialfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (now - st.st_mtime < RESTART_KEEP) {
        named.push_back(n.substr(2));
        continue;
      }
      // The kept record goes only once its copy is gone, whether removed here or already missing.
      if (unlinkat(partialfd, n.substr(2).c_str(), 0) == 0 || errno == ENOENT) {
        unlinkat(partialfd, n.c_str(), 0);
        logmsg(1, "sweeppartial: removed copy %s/%s kept for a restart since %ld s", PARTIAL_DIR,
               n.substr(2).c_str(), static_cast<long>(now - st.st_mtime));
      }
      continue;
    }
    pid_t pid = 0;
    std::string copy;
    if (!partialrecordof(n, &pid, &copy)) continue;
    // A running writer keeps both its copy and its record.
    if (!processgone(pid)) {
      named.push_back(copy);
      continue;
    }
    std::string text;
    PartialRecord record;
    // Both the copy the record names and the one its name carries are removed. An unreadable
    // record still yields the one from its name.
    if (readsmall(partialfd, n, &text) && parsepartial(text, &record)) {
      removecopy(partialfd, record.copy, pid);
      if (record.copy != copy) removecopy(partialfd, copy, pid);
    } else {
      removecopy(partialfd, copy, pid);
    }
    if (unlinkat(partialfd, n.c_str(), 0) == 0)
      logmsg(1, "sweeppartial: removed record %s/%s of process %ld (gone)", PARTIAL_DIR, n.c_str(),
             static_cast<long>(pid));
  }
  // A copy no record names is a day old before it goes (a run makes its
  // record first, but a scan may see the copy before it sees the record).
  for (const std::string &n : names) {
    // Names are listed as they were before the first pass, so entries removed there fail fstatat
    // and are skipped.
    if (!istempname(n)) continue;
    bool live = false;
    for (const std::string &c : named) live = live || c == n;
    struct stat st;
    if (live || fstatat(partialfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (now - st.st_mtime < ORPHAN_AGE) continue;
    if (unlinkat(partialfd, n.c_str(), 0) == 0)
      logmsg(1, "sweeppartial: removed partial copy %s/%s that no run names", PARTIAL_DIR,
             n.c_str());
  }
  close(partialfd);
}
