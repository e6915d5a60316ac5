#include "transfer/workledger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "connect/currentcall.h"
#include "support/failedwork.h"
#include "support/files.h"
#include "support/jobname.h"
#include "support/lockwait.h"
#include "support/logging.h"
#include "support/spooltemp.h"
#include "transfer/jobnotice.h"
#include "transfer/tempfile.h"
#include "transfer/xfercontext.h"

namespace {

WorkLedger &ledger() { return xfer.ledger; }

// The rest of file from where it stands, appended to text.
bool readrest(FILE *file, std::string *text) {
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, file)) > 0) text->append(buf, n);
  return ferror(file) == 0;
}

// Replaces the work file by text, keeping its times (see the header).
bool replacework(const std::string &path, FILE *file, const std::string &text) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return false;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string temp = dir + "/" + spooltemplate(".work");
  int fd = mkstemp(&temp[0]);
  if (fd < 0) return false;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  bool ok = fchmod(fd, 0600) == 0 && writeall(fd, text) && fsync(fd) == 0 &&
            futimens(fd, times) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) {
    int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
      syncdir(dirfd);
      close(dirfd);
    }
    return true;
  }
  int saved = errno;
  unlink(temp.c_str());
  errno = saved;
  return false;
}

bool rewrite(FILE *file, const std::string &text, size_t lines) {
  const std::string &path = ledger().path;
  if (replacework(path, file, text)) {
    logmsg(2, "workledger: %s holds %zu line(s) still queued", path.c_str(), lines);
    return true;
  }
  logmsg(0, "workledger: cannot rewrite %s (%s); it stays as it was", path.c_str(),
         strerror(errno));
  return false;
}

// Removes the work file and makes the removal durable.
bool removework(const std::string &path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    logmsg(0, "workledger: cannot remove %s (%s)", path.c_str(), strerror(errno));
    return false;
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd >= 0) {
    syncdir(dirfd);
    close(dirfd);
  }
  return true;
}

std::string keptlines(size_t *count) {
  std::string text;
  for (const std::string &line : ledger().kept) text += line + "\n";
  *count = ledger().kept.size();
  return text;
}

}  // namespace

void ledgertake(const char *path, const std::string &line) {
  if (ledger().path != path) {
    ledger() = WorkLedger();
    ledger().path = path;
  }
  ledger().current = line;
  ledger().open = true;
}

void ledgerjoin(const std::string &line) {
  if (ledger().open) ledger().current += "\n" + line;
}

void ledgerdone() {
  if (!ledger().open) return;
  queuenotice(ledger().current, ledgerjob(), currentcall.remotename, false, "");
  ledger().open = false;
  ledger().changed = true;
}

bool ledgerretire(FILE *file) {
  if (!ledger().open) return true;
  size_t count = 0;
  std::string text = keptlines(&count);
  std::string rest;
  long at = ftell(file);
  bool ok = at >= 0 && readrest(file, &rest) && fseek(file, at, SEEK_SET) == 0;
  if (ok) {
    for (char c : rest) count += c == '\n';
    if (!rest.empty() && rest.back() != '\n') count++;
    ok = count == 0 ? removework(ledger().path) : rewrite(file, text + rest, count);
  } else {
    logmsg(0, "workledger: cannot read the rest of %s", ledger().path.c_str());
  }
  if (!ok) {
    // The file on disk still holds the line: it stays queued.
    ledgerkeep();
    return false;
  }
  // The file on disk now holds exactly the kept lines and the rest.
  queuenotice(ledger().current, ledgerjob(), currentcall.remotename, false, "");
  ledger().open = false;
  ledger().changed = false;
  return true;
}

void ledgerkeep() {
  if (!ledger().open) return;
  ledger().open = false;
  ledger().kept.push_back(ledger().current);
}

std::string ledgerjob() {
  const std::string &path = ledger().path;
  size_t slash = path.rfind('/');
  std::string stored = slash == std::string::npos ? path : path.substr(slash + 1);
  if (jobgrade(stored, currentcall.remotename) != 0) return stored;
  std::string job = canonicalspoolname(stored, 'C', currentcall.remotename);
  return job.empty() ? stored : job;
}

bool ledgerfail(const char *reason) {
  if (!ledger().open) return true;
  FailedJob job;
  job.when = time(nullptr);
  job.job = ledgerjob();
  job.reason = reason;
  std::string where = failedpath(currentcall.remotename);
  // Lines joined into one command (ledgerjoin) are recorded line by line.
  bool written = true;
  size_t start = 0;
  const std::string &lines = ledger().current;
  while (written && start <= lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    job.line = lines.substr(start, end - start);
    written = appendfailed(currentcall.remotename, job);
    start = end + 1;
  }
  if (!written) {
    int e = errno;
    std::string why = e == EWOULDBLOCK ? "another process has held its lock for " +
                                             std::to_string(lockwaitseconds()) + " s"
                                       : strerror(e);
    logmsg(0, "workledger: cannot write %s (%s); job %s stays queued", where.c_str(), why.c_str(),
           job.job.c_str());
    ledgerkeep();
    return false;
  }
  logmsg(0, "Job %s not sent (%s): kept in %s", job.job.c_str(), reason, where.c_str());
  queuenotice(ledger().current, job.job, currentcall.remotename, true, reason);
  ledger().open = false;
  ledger().changed = true;
  return true;
}

bool ledgerfinish(const char *path, FILE *file) {
  if (ledger().path != path) {
    // Not a line taken from it: an empty work file.
    ledger() = WorkLedger();
    remove(path);
    return false;
  }
  size_t count = 0;
  std::string text = keptlines(&count);
  if (count == 0) {
    remove(path);
  } else if (ledger().changed) {
    rewrite(file, text, count);
  }
  ledger() = WorkLedger();
  return count > 0;
}

void ledgerabandon(const char *path, FILE *file) {
  if (ledger().path != path || !ledger().changed) {
    ledger() = WorkLedger();
    return;
  }
  ledgerkeep();
  size_t count = 0;
  std::string text = keptlines(&count);
  std::string rest;
  if (!readrest(file, &rest)) {
    logmsg(0, "workledger: cannot read the rest of %s; it stays as it was", path);
    ledger() = WorkLedger();
    return;
  }
  for (char c : rest) count += c == '\n';
  if (count == 0 && rest.empty()) {
    remove(path);
  } else {
    rewrite(file, text + rest, count);
  }
  ledger() = WorkLedger();
}
