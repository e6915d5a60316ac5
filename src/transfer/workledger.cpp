/*
 * Records what became of each line taken from a work file, and rewrites or removes that file on
 * disk to match. Each thread's transfer context uses either its own WorkLedger or one shared per
 * work file, with its line found by an id. A line starts with ledgertake, may grow by ledgerjoin,
 * and ends with exactly one of ledgerdone, ledgerretire, ledgerkeep or ledgerfail; each of these
 * clears the line through dropmine. ledgerfinish or ledgerabandon then settles the file. Every
 * rewrite goes through replacework: a temporary file in the same directory, synced, then renamed
 * over the work file.
 */
#include "transfer/workledger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "connect/currentcall.h"
#include "support/failedwork.h"
#include "support/files.h"
#include "support/jobname.h"
#include "support/lockwait.h"
#include "support/logging.h"
#include "support/spooltemp.h"
#include "transfer/jobnotice.h"
#include "transfer/tempfile.h"
#include "connect/systems.h"
#include "transfer/xfercontext.h"

namespace {

// Every work file's ledger while several lines are in flight at once.
struct SharedLedgers {
  bool on = false;
  // Each ledger is held by unique_ptr, so its address stays fixed as the vector grows; contexts
  // keep raw pointers to it in sharedledger.
  std::vector<std::unique_ptr<WorkLedger>> files;
};

SharedLedgers &shared() {
  // A single object for the whole process, unlike the thread_local transfer context that points
  // into it.
  static SharedLedgers s;
  return s;
}

// The shared ledger when the context has one, otherwise the context's own.
WorkLedger &ledger() { return xferctx().sharedledger != nullptr ? *xferctx().sharedledger : xferctx().ledger; }

// This context's line, or none.
LedgerLine *mine() {
  // Ids start at 1, so a ledgerline of 0 matches no line.
  for (LedgerLine &l : ledger().inflight)
    if (l.id == xferctx().ledgerline) return &l;
  return nullptr;
}

WorkLedger *sharedfor(const std::string &path) {
  // Finished ledgers are skipped, so a path taken again after its file was settled gets a new
  // ledger.
  for (auto &w : shared().files)
    if (!w->finished && w->path == path) return w.get();
  return nullptr;
}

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
  // The times are read from the open file when one is given, otherwise from the path; they are the
  // ones restored on the replacement.
  if (file != nullptr ? fstat(fileno(file), &st) != 0 : stat(path.c_str(), &st) != 0) return false;
  size_t slash = path.rfind('/');
  // For "spool/C/C.abc" the directory is "spool/C"; for a bare "C.abc" it is ".".
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  // The temporary lies in the work file's own directory, so the rename replaces the file in one
  // step.
  std::string temp = dir + "/" + spooltemplate(".work");
  int fd = mkstemp(&temp[0]);
  if (fd < 0) return false;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // The data is synced before the rename, so the name never points at a file whose data has not
  // reached the disk.
  bool ok = fchmod(fd, 0600) == 0 && writeall(fd, text) && fsync(fd) == 0 &&
            futimens(fd, times) == 0;
  // The descriptor is closed even after an earlier step failed; ok needs both.
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) {
    int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
      syncdir(dirfd);
      close(dirfd);
    }
    return true;
  }
  // errno is saved because unlink may change it, and rewritepath logs strerror(errno) from this
  // failure.
  int saved = errno;
  unlink(temp.c_str());
  errno = saved;
  return false;
}

bool rewritepath(const std::string &path, FILE *file, const std::string &text, size_t lines) {
  if (replacework(path, file, text)) {
    logmsg(2, "workledger: %s holds %zu line(s) still queued", path.c_str(), lines);
    return true;
  }
  logmsg(0, "workledger: cannot rewrite %s (%s); it stays as it was", path.c_str(),
         strerror(errno));
  return false;
}

bool rewrite(FILE *file, const std::string &text, size_t lines) {
  return rewritepath(ledger().path, file, text, lines);
}

// Removes the work file and makes the removal durable.
bool removework(const std::string &path) {
  // A file that is already gone counts as removed.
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

// count is the number of kept entries; an entry made by ledgerjoin holds several lines.
std::string keptlines(size_t *count) {
  std::string text;
  for (const std::string &line : ledger().kept) text += line + "\n";
  *count = ledger().kept.size();
  return text;
}

// A shared work file whose every line is decided after it was read to its
// end: deleted, or rewritten with the kept lines.
bool finishnow(WorkLedger &w) {
  size_t count = w.kept.size();
  std::string text;
  for (const std::string &line : w.kept) text += line + "\n";
  // With nothing kept the file goes; with nothing done or failed it is left as it is, since it
  // already holds exactly these lines.
  if (count == 0)
    remove(w.path.c_str());
  else if (w.changed)
    rewritepath(w.path, nullptr, text, count);
  w.finished = true;
  return count > 0;
}

// This context's line is decided.
void dropmine() {
  WorkLedger &w = ledger();
  for (size_t i = 0; i < w.inflight.size(); i++)
    if (w.inflight[i].id == xferctx().ledgerline) w.inflight.erase(w.inflight.begin() + static_cast<long>(i));
  xferctx().ledgerline = 0;
  // When this was the last line in flight of a file already read to its end, the file is settled
  // now.
  if (xferctx().sharedledger != nullptr && w.ended && !w.finished && w.inflight.empty()) finishnow(w);
}

// Abandons a shared ledger at the end of the conversation.
void abandonshared(WorkLedger &w) {
  if (w.finished) return;
  // Undecided lines go back among the kept ones, so they stay queued.
  for (const LedgerLine &l : w.inflight) w.kept.push_back(l.text);
  w.inflight.clear();
  w.finished = true;
  // When no line was done or failed, the file on disk already holds every line, and nothing is
  // written.
  if (!w.changed) return;
  std::string text;
  for (const std::string &line : w.kept) text += line + "\n";
  size_t count = w.kept.size();
  std::string rest;
  // A ledger marked ended has a null file, so there is no rest to read from it.
  if (w.file != nullptr && !readrest(w.file, &rest)) {
    logmsg(0, "workledger: cannot read the rest of %s; it stays as it was", w.path.c_str());
    return;
  }
  // For example, one kept line plus a rest of "S a b\nS c d\n" gives a count of 3.
  for (char c : rest) count += c == '\n';
  if (count == 0 && rest.empty())
    remove(w.path.c_str());
  else
    rewritepath(w.path, w.file, text + rest, count);
}

}  // namespace

// Turning sharing off abandons every shared ledger; either way, only the calling thread's context
// loses its pointer and its line.
void ledgershared(bool on) {
  SharedLedgers &sh = shared();
  if (sh.on && !on) {
    for (auto &w : sh.files) abandonshared(*w);
    sh.files.clear();
  }
  sh.on = on;
  xferctx().sharedledger = nullptr;
  xferctx().ledgerline = 0;
}

void ledgertake(const char *path, const std::string &line) {
  if (shared().on) {
    WorkLedger *w = sharedfor(path);
    if (w == nullptr) {
      shared().files.push_back(std::make_unique<WorkLedger>());
      w = shared().files.back().get();
      w->path = path;
      // The file is taken from the scan's workfile when the ledger is created, so later lines can
      // read the rest of it.
      w->file = workfile;
    }
    xferctx().sharedledger = w;
  } else {
    xferctx().sharedledger = nullptr;
    if (ledger().path != path) {
      ledger() = WorkLedger();
      ledger().path = path;
    }
    // One line at a time: inflight holds only the line taken now.
    ledger().inflight.clear();
  }
  WorkLedger &w = ledger();
  w.inflight.push_back(LedgerLine{w.nextid, line});
  // The id is recorded in the context so that mine() can find this line later.
  xferctx().ledgerline = w.nextid++;
}

void ledgerjoin(const std::string &line) {
  // Joined with "\n", so ledgerfail can split them back into separate records.
  if (LedgerLine *m = mine()) m->text += "\n" + line;
}

void ledgerdone() {
  LedgerLine *m = mine();
  if (m == nullptr) return;
  queuenotice(m->text, ledgerjob(), currentcall.remotename, false, "");
  // The file now has to be rewritten or removed when it is settled.
  ledger().changed = true;
  dropmine();
}

bool ledgerretire(FILE *file) {
  LedgerLine *m = mine();
  if (m == nullptr) return true;
  WorkLedger &w = ledger();
  // In shared mode the ledger's own file, positioned where the next unread line starts, replaces
  // the caller's.
  if (xferctx().sharedledger != nullptr) file = w.file;
  size_t count = 0;
  std::string text = keptlines(&count);
  // The other lines in flight stay queued until each is decided.
  for (const LedgerLine &l : w.inflight)
    if (l.id != m->id) {
      text += l.text + "\n";
      for (char c : l.text) count += c == '\n';
      count++;
    }
  std::string rest;
  bool ok = true;
  if (file != nullptr) {
    long at = ftell(file);
    // The position is restored, so the scan goes on reading from the next line.
    ok = at >= 0 && readrest(file, &rest) && fseek(file, at, SEEK_SET) == 0;
  }
  if (ok) {
    for (char c : rest) count += c == '\n';
    // A last line without a newline still counts, so a rest of "S x y z" gives 1; a count of 0
    // removes the file.
    if (!rest.empty() && rest.back() != '\n') count++;
    ok = count == 0 ? removework(w.path) : rewrite(file, text + rest, count);
  } else {
    logmsg(0, "workledger: cannot read the rest of %s", w.path.c_str());
  }
  if (!ok) {
    // The file on disk still holds the line: it stays queued.
    ledgerkeep();
    return false;
  }
  // The file on disk now holds exactly the kept lines, those in flight
  // and the rest.
  queuenotice(m->text, ledgerjob(), currentcall.remotename, false, "");
  // The disk now matches the kept lines plus the rest, so a finish with nothing more done leaves
  // the file alone.
  w.changed = false;
  dropmine();
  return true;
}

void ledgerkeep() {
  LedgerLine *m = mine();
  if (m == nullptr) return;
  ledger().kept.push_back(m->text);
  dropmine();
}

std::string ledgerjob() {
  const std::string &path = ledger().path;
  size_t slash = path.rfind('/');
  // Only the stored file name counts, not its directory.
  std::string stored = slash == std::string::npos ? path : path.substr(slash + 1);
  // When jobgrade gives non-zero, the stored name itself is the job id.
  if (jobgrade(stored, currentcall.remotename) != 0) return stored;
  std::string job = canonicalspoolname(stored, 'C', currentcall.remotename);
  return job.empty() ? stored : job;
}

bool ledgerfail(const char *reason) {
  LedgerLine *m = mine();
  if (m == nullptr) return true;
  FailedJob job;
  job.when = time(nullptr);
  job.job = ledgerjob();
  job.reason = reason;
  std::string where = failedpath(currentcall.remotename);
  // Lines joined into one command (ledgerjoin) are recorded line by line.
  bool written = true;
  size_t start = 0;
  const std::string lines = m->text;
  // Text "A\nB" yields records "A" and "B"; start reaches 4, past the size of 3, and the loop
  // stops; the first write that fails ends the loop.
  while (written && start <= lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    job.line = lines.substr(start, end - start);
    written = appendfailed(currentcall.remotename, job);
    start = end + 1;
  }
  if (!written) {
    // errno is captured before the message is built.
    int e = errno;
    // EWOULDBLOCK from appendfailed is reported as the lock wait running out, given in seconds.
    std::string why = e == EWOULDBLOCK ? "another process has held its lock for " +
                                             std::to_string(lockwaitseconds()) + " s"
                                       : strerror(e);
    logmsg(0, "workledger: cannot write %s (%s); job %s stays queued", where.c_str(), why.c_str(),
           job.job.c_str());
    ledgerkeep();
    return false;
  }
  logmsg(0, "Job %s not sent (%s): kept in %s", job.job.c_str(), reason, where.c_str());
  // The notice gets the failed flag and the reason, and lists every joined line.
  queuenotice(lines, job.job, currentcall.remotename, true, reason);
  ledger().changed = true;
  dropmine();
  return true;
}

bool ledgerfinish(const char *path, FILE *file) {
  if (shared().on) {
    WorkLedger *w = sharedfor(path);
    if (w == nullptr) {
      // Not a line taken from it: an empty work file.
      remove(path);
      return false;
    }
    // The file has been read to its end, so no rest is left to read when the ledger is later
    // abandoned.
    w->file = nullptr;
    w->ended = true;
    // Lines still in flight: finished when the last is decided.
    if (!w->inflight.empty()) return true;
    return finishnow(*w);
  }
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
    // The file was read to its end, so the kept lines alone replace it.
    rewrite(file, text, count);
  }
  // The next ledgertake starts from an empty ledger.
  ledger() = WorkLedger();
  return count > 0;
}

void ledgerabandon(const char *path, FILE *file) {
  if (shared().on) {
    // Clears this context's line first; path and file are not used, and sharing stays on.
    ledgershared(true);
    for (auto &w : shared().files) abandonshared(*w);
    shared().files.clear();
    return;
  }
  // Nothing done or failed means the file on disk is still complete.
  if (ledger().path != path || !ledger().changed) {
    ledger() = WorkLedger();
    return;
  }
  // An undecided current line is kept, so it is written back ahead of the unread rest.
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
