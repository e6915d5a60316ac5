/*
 * Records and checks the directory in which a request's destination was checked. requestdirword
 * builds the trailing " dir=DEV:INO:UID" word, and striprequestdir cuts it from the end of a work
 * line and parses it. At delivery, checkrequestdir climbs from the opened directory through ".."
 * with walkup. It refuses the spool and configuration trees through forbiddenplace, then requires
 * the recorded device, inode and owner somewhere on that chain. deepestdir opens the deepest
 * existing level of a path to start from.
 */
#include "security/reqdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "security/confine.h"
#include "support/settings.h"

std::string requestdirword(dev_t dev, ino_t ino, uid_t uid) {
  char buf[96];
  // The uintmax_t casts with %ju keep plain decimal whatever the widths of dev_t, ino_t and uid_t:
  // device 2049, inode 131, owner 1000 give " dir=2049:131:1000".
  std::snprintf(buf, sizeof buf, " dir=%ju:%ju:%ju", static_cast<uintmax_t>(dev), static_cast<uintmax_t>(ino),
                static_cast<uintmax_t>(uid));
  return buf;
}

bool striprequestdir(char *line, RequestDir *dir) {
  *dir = RequestDir();
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) n--;
  size_t start = n;
  while (start > 0 && line[start - 1] != ' ' && line[start - 1] != '\t') start--;
  if (start == 0 || std::strncmp(line + start, "dir=", 4) != 0) return true;
  std::string word(line + start + 4, n - start - 4);
  uintmax_t d = 0, i = 0, u = 0;
  char extra = 0;
  // Exactly three conversions must succeed: a fourth (%c) means trailing text, and "1:2" yields
  // two; the character check also refuses the signs and blanks %ju would take, as in "1:-2:3".
  if (std::sscanf(word.c_str(), "%ju:%ju:%ju%c", &d, &i, &u, &extra) != 3 || word.find_first_not_of("0123456789:") != std::string::npos)
    return false;
  dir->present = true;
  dir->dev = static_cast<dev_t>(d);
  dir->ino = static_cast<ino_t>(i);
  dir->uid = static_cast<uid_t>(u);
  while (start > 0 && (line[start - 1] == ' ' || line[start - 1] == '\t')) start--;
  line[start] = '\0';
  return true;
}

namespace {

bool same(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Calls found(st) for fd's directory and each one above it, through "..",
// up to the root; true as soon as found says so.
template <class Found>
bool walkup(int fd, Found found) {
  // The walk runs on a duplicate so the caller's fd stays open; cur is closed on every way out.
  int cur = dup(fd);
  while (cur >= 0) {
    struct stat st;
    if (fstat(cur, &st) != 0) break;
    if (found(st)) {
      close(cur);
      return true;
    }
    int up = openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat upst;
    // The root is where ".." has the same device and inode as the directory itself; a failed open
    // or fstat also ends the walk, which then returns false.
    bool top = up < 0 || fstat(up, &upst) != 0 || same(upst, st);
    close(cur);
    if (top) {
      if (up >= 0) close(up);
      break;
    }
    cur = up;
  }
  return false;
}

}  // namespace

const char *forbiddenplace(int fd) {
  struct stat spool{}, conf{};
  // A directory that is unset or cannot be examined is not checked at all.
  bool hasspool = settings.spooldir && stat(settings.spooldir->c_str(), &spool) == 0;
  bool hasconf = settings.confdir && stat(settings.confdir->c_str(), &conf) == 0;
  const char *place = nullptr;
  walkup(fd, [&](const struct stat &st) {
    // The spool is tested first, so a directory that is both is reported as the spool.
    if (hasspool && same(st, spool)) place = "the spool directory";
    else if (hasconf && same(st, conf)) place = "the configuration directory";
    return place != nullptr;
  });
  return place;
}

std::string checkrequestdir(int fd, const RequestDir &dir) {
  // This test comes before the presence test, so even a line without the word cannot deliver into
  // either tree.
  if (const char *place = forbiddenplace(fd)) return std::string("the destination lies in ") + place;
  if (!dir.present) return "";
  struct stat at {};
  if (!walkup(fd, [&](const struct stat &st) {
        // at keeps the matched ancestor's current stat, so the owner compared below is today's,
        // not the one at queue time.
        at = st;
        return st.st_dev == dir.dev && st.st_ino == dir.ino;
      }))
    return "the destination is no longer below the directory checked when the request was queued";
  if (at.st_uid != dir.uid) return "the directory checked when the request was queued has another owner now";
  return "";
}

int deepestdir(const std::string &dir) {
  std::string rel = dir;
  while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  for (;;) {
    int fd = opendirbeneath("/", rel.c_str(), 0, 0700);
    // Each ENOENT drops the last component: "/a/b/c" tries "a/b/c", "a/b", "a", then "" for "/"
    // itself; any other error returns -1 at once.
    if (fd >= 0 || errno != ENOENT || rel.empty()) return fd;
    size_t slash = rel.rfind('/');
    rel = slash == std::string::npos ? "" : rel.substr(0, slash);
  }
}
