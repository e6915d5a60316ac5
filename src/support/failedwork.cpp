#include "support/failedwork.h"
#include "support/workqueue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/lockwait.h"
#include "support/settings.h"
#include "support/spooltemp.h"

namespace {
constexpr size_t FAILEDLINE_MAX = 4096;

std::string clean(const std::string &field) {
  std::string out = field;
  for (char &c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

std::string hostdir(const char *host) {
  char dir[1024];
  std::snprintf(dir, sizeof dir, "%s/%.8s", settext(settings.spooldir), host);
  return dir;
}

// The whole file's text (the caller holds the lock on fd).
bool readall(int fd, std::string *text) {
  text->clear();
  char buf[8192];
  if (lseek(fd, 0, SEEK_SET) < 0) return false;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}

// The descriptor still names the file under path: a rewrite renames a
// new file into place, and a process that waited for the lock of the old
// one must open the new one.
bool stillthere(int fd, const std::string &path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Opens path with flags and takes the lock `how` on the file that is under
// the name once the lock is had, waiting at most lockwaitseconds() for it
// (a set-user-id uustat may hold it).  -1 with errno (EWOULDBLOCK when the
// wait ran out).
int openlocked(const std::string &path, int flags, int how) {
  for (;;) {
    int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (!lockbounded(fd, how, lockwaitseconds())) {
      int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
    if (stillthere(fd, path)) return fd;
    close(fd);
  }
}

std::vector<FailedJob> parseall(const std::string &text) {
  std::vector<FailedJob> jobs;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    FailedJob job;
    if (end - start <= FAILEDLINE_MAX && parsefailed(text.substr(start, end - start), &job))
      jobs.push_back(job);
    start = end + 1;
  }
  return jobs;
}
// Puts text in the place of the file at path (the caller holds its lock):
// written under a name of its own, synced and renamed over it, so that a
// kill leaves the old file or the new one, never half of either.
bool replacefailed(const char *host, const std::string &path, const std::string &text) {
  std::string temp = hostdir(host) + "/" + spooltemplate("failed");
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return false;
  givetospoolowner(fd);  // uucico must go on appending to it
  bool ok = fchmod(fd, 0600) == 0 && writeall(fd, text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  int e = errno;
  unlink(temp.c_str());
  errno = e;
  return false;
}
}  // namespace

std::string failedpath(const char *host) { return hostdir(host) + "/failed"; }

std::string formatfailed(const FailedJob &job) {
  return std::to_string(static_cast<long long>(job.when)) + "\t" + clean(job.job) + "\t" + clean(job.reason) +
         "\t" + clean(job.line);
}

bool parsefailed(const std::string &text, FailedJob *job) {
  size_t t1 = text.find('\t');
  if (t1 == std::string::npos || t1 == 0) return false;
  size_t t2 = text.find('\t', t1 + 1);
  if (t2 == std::string::npos) return false;
  size_t t3 = text.find('\t', t2 + 1);
  if (t3 == std::string::npos) return false;
  std::string when = text.substr(0, t1);
  if (when.find_first_not_of("0123456789") != std::string::npos || when.size() > 18) return false;
  job->when = static_cast<time_t>(std::strtoll(when.c_str(), nullptr, 10));
  job->job = text.substr(t1 + 1, t2 - t1 - 1);
  job->reason = text.substr(t2 + 1, t3 - t2 - 1);
  job->line = text.substr(t3 + 1);
  return !job->job.empty();
}

bool appendfailed(const char *host, const FailedJob &job) {
  // The host's spool directory, when it has to be made here, is as private
  // as every other spool directory.
  // Made by root, both belong to the spool's owner (workqueue.h).
  std::string dir = hostdir(host);
  makeprivatedirs(dir);
  std::string path = failedpath(host);
  int fd = openlocked(path, O_WRONLY | O_APPEND | O_CREAT, LOCK_EX);
  if (fd < 0) return false;
  givetospoolowner(fd);
  bool ok = writeall(fd, formatfailed(job) + "\n") && fsync(fd) == 0;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

std::vector<FailedJob> readfailed(const char *host, bool *complete) {
  if (complete != nullptr) *complete = true;
  std::string path = failedpath(host);
  int fd = openlocked(path, O_RDONLY, LOCK_SH);
  if (fd < 0) {
    if (complete != nullptr && errno != ENOENT) *complete = false;
    return {};
  }
  std::string text;
  bool ok = readall(fd, &text);
  int saved = errno;
  close(fd);
  errno = saved;
  if (!ok && complete != nullptr) *complete = false;
  return ok ? parseall(text) : std::vector<FailedJob>();
}

bool removefailed(const char *host, const std::string &job, std::vector<FailedJob> *removed) {
  std::string path = failedpath(host);
  int fd = openlocked(path, O_RDONLY, LOCK_EX);
  if (fd < 0) return errno == ENOENT;
  std::string text;
  bool ok = readall(fd, &text);
  std::string kept;
  if (ok) {
    for (const FailedJob &j : parseall(text)) {
      if (j.job == job) {
        if (removed != nullptr) removed->push_back(j);
      } else {
        kept += formatfailed(j) + "\n";
      }
    }
    ok = replacefailed(host, path, kept);
  }
  int saved = errno;
  close(fd);  // the lock goes with the old file, after the new one is in place
  errno = saved;
  return ok;
}
