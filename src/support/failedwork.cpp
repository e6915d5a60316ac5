#include "support/failedwork.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/settings.h"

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
  std::string dir = hostdir(host);
  mkdir(dir.c_str(), 0700);
  std::string path = failedpath(host);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = flock(fd, LOCK_EX) == 0 && writeall(fd, formatfailed(job) + "\n") && fsync(fd) == 0;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

std::vector<FailedJob> readfailed(const char *host) {
  std::string path = failedpath(host);
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  bool ok = flock(fd, LOCK_SH) == 0 && readall(fd, &text);
  close(fd);
  return ok ? parseall(text) : std::vector<FailedJob>();
}

bool removefailed(const char *host, const std::string &job, std::vector<FailedJob> *removed) {
  std::string path = failedpath(host);
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  std::string text;
  bool ok = flock(fd, LOCK_EX) == 0 && readall(fd, &text);
  std::string kept;
  if (ok) {
    for (const FailedJob &j : parseall(text)) {
      if (j.job == job) {
        if (removed != nullptr) removed->push_back(j);
      } else {
        kept += formatfailed(j) + "\n";
      }
    }
    ok = ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 && writeall(fd, kept) && fsync(fd) == 0;
  }
  close(fd);
  return ok;
}
