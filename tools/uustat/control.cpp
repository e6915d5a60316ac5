#include "control.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/failedwork.h"
#include "support/hostable.h"
#include "support/jobname.h"
#include "support/lockwait.h"
#include "support/logging.h"
#include "support/privilege.h"
#include "support/settings.h"
#include "support/syslock.h"
#include "support/workqueue.h"
#include "transfer/xfercmd.h"

namespace {
constexpr size_t WORKLINES_MAX = 1000;

// A job found on disk: the host, the stored path of its work file (queued
// jobs) and its lines.
struct FoundJob {
  std::string host, id, workpath;
  std::vector<std::string> lines;
};

std::string caller() {
  std::string name = callername();
  return name.empty() ? "uid " + std::to_string(static_cast<long>(privilege.realuid)) : name;
}

// The spool owner and root may change any job; anyone else only a job every
// line of which names them as its user.
bool mayact(const FoundJob &job) {
  if (callerowns(settext(settings.spooldir))) return true;
  std::string name = callername();
  if (name.empty() || job.lines.empty()) return false;
  for (const std::string &line : job.lines) {
    XferCommand cmd;
    if (splitxfercmd(line.c_str(), &cmd) != SplitResult::ok || name != cmd.user) return false;
  }
  return true;
}

std::vector<std::string> readwork(const std::string &path) {
  std::vector<std::string> lines;
  FILE *f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return lines;
  char buf[CMDLINE_MAX + 2];
  while (lines.size() < WORKLINES_MAX && std::fgets(buf, sizeof buf, f) != nullptr) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  std::fclose(f);
  return lines;
}

bool regular(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The queued job named job: by its id or by its stored name.
bool findqueued(const std::string &job, FoundJob *found) {
  for (HostEntry *h = walkhosts(1, HOST_KNOWN - 1); h != BADHOST; h = walkhosts(0, HOST_KNOWN - 1)) {
    if (h->name[0] == '*') continue;
    std::string path;
    bool shared = sharedworkdir(h->name);
    if (jobgrade(job, h->name, shared) != 0) path = spoolpath(job, h->name);
    // A stored name; in a shared directory only one of this neighbour's.
    if ((path.empty() || !regular(path)) && job.find('/') == std::string::npos && job[0] != '.' &&
        (!shared || jobgrade(canonicalspoolname(job, 'C', h->name.c_str()), h->name, true) != 0))
      path = h->name.substr(0, 8) + "/C/" + job;
    if (!regular(path)) continue;
    found->host = h->name;
    found->id = job;
    found->workpath = path;
    found->lines = readwork(path);
    return true;
  }
  return false;
}

// The failed job named job (the id as its file holds it).  *complete is
// false when some failed-work file could not be read (or locked).
bool findfailed(const std::string &job, FoundJob *found, bool *complete) {
  *complete = true;
  for (HostEntry *h = walkhosts(1, HOST_KNOWN - 1); h != BADHOST; h = walkhosts(0, HOST_KNOWN - 1)) {
    if (h->name[0] == '*') continue;
    bool read = true;
    std::vector<FailedJob> jobs = readfailed(h->name.c_str(), &read);
    if (!read) *complete = false;
    for (const FailedJob &f : jobs) {
      if (f.job != job) continue;
      found->host = h->name;
      found->id = job;
      found->lines.push_back(f.line);
    }
    if (!found->lines.empty()) return true;
  }
  return false;
}

// Removes the spool data files that the S lines name; returns how many.
int removedata(const std::vector<std::string> &lines, const std::string &host) {
  int removed = 0;
  for (const std::string &line : lines) {
    XferCommand cmd;
    if (splitxfercmd(line.c_str(), &cmd) != SplitResult::ok || cmd.verb != 'S') continue;
    // Only a spool name: a word with a "/" could name any file.
    std::string name = cmd.spoolfile;
    if (name.size() < 3 || name.compare(0, 2, "D.") != 0 || name == "D.0" || name.find('/') != std::string::npos)
      continue;
    std::string path = spoolpath(name, host);
    if (!path.empty() && regular(path) && unlink(path.c_str()) == 0) removed++;
  }
  return removed;
}

int refuse(const char *what, const std::string &job) {
  std::fprintf(stderr, "uustat: %s %s\n", what, job.c_str());
  return 1;
}

// Why a host's failed-work file could not be rewritten.
std::string failedtrouble(const std::string &host, int error) {
  std::string path = failedpath(host.c_str());
  if (error == EWOULDBLOCK) return lockfailure(path, error, lockwaitseconds());
  return "cannot rewrite " + path + ": " + std::strerror(error);
}

// What a cancellation did, said only once no lock is held any more: a
// message to a standard error that nobody reads, or a full uucico.log,
// must not keep a neighbour's calls waiting.
struct Outcome {
  int status = 1;
  std::string error;    // for standard error, without "uustat: "
  std::string logline;  // for uucico.log
  std::string output;   // for standard output
};

Outcome failure(const std::string &what, const std::string &job) {
  Outcome o;
  o.error = what + " " + job;
  return o;
}

// Takes the neighbour's conversation lock, so that no call works on its
// queue while a job is taken out of it.  Never waits.
bool lockhost(const std::string &host, Outcome *o) {
  pid_t holder = 0;
  LockResult got = locksystem(host.c_str(), &holder);
  if (got == LockResult::taken) return true;
  if (got == LockResult::busy)
    o->error = host + " is in a call (process " + std::to_string(static_cast<long>(holder)) +
               "); try again when it has ended";
  else
    o->error = "cannot lock the queue of " + host + " (" + lockpath(host.c_str()) + "; see uucico.log)";
  return false;
}

// Under the neighbour's lock: the job found again (a call may have sent it
// meanwhile), its rights checked again, its files removed.
Outcome cancellocked(const std::string &job) {
  FoundJob found;
  bool queued = findqueued(job, &found);
  bool complete = true;
  if (!queued && !findfailed(job, &found, &complete))
    return failure(complete ? "no queued or failed job" : "cannot read the failed-work file for job", job);
  if (!mayact(found)) return failure("you may not cancel job", job);
  std::vector<std::string> lines = found.lines;
  if (queued) {
    if (unlink(found.workpath.c_str()) != 0) return failure("cannot remove the work file of job", job);
  } else {
    std::vector<FailedJob> removed;
    if (!removefailed(found.host.c_str(), job, &removed)) {
      int e = errno;
      return failure(failedtrouble(found.host, e) + "; not cancelled:", job);
    }
    lines.clear();
    for (const FailedJob &f : removed) lines.push_back(f.line);
  }
  int data = removedata(lines, found.host);
  Outcome o;
  o.status = 0;
  o.logline = std::string("uustat: ") + (queued ? "queued" : "failed") + " job " + job + " for " + found.host +
              " cancelled by " + caller() + " (" + std::to_string(data) + " data file" + (data == 1 ? "" : "s") +
              " removed)";
  o.output = job + " cancelled\n";
  return o;
}
}  // namespace

int canceljob(const std::string &job) {
  // Rights first, before any lock: a refusal takes nothing.
  FoundJob found;
  bool complete = true;
  if (!findqueued(job, &found) && !findfailed(job, &found, &complete))
    return refuse(complete ? "no queued or failed job" : "cannot read the failed-work file for job", job);
  if (!mayact(found)) return refuse("you may not cancel job", job);
  Outcome o;
  if (lockhost(found.host, &o)) {
    o = cancellocked(job);
    unlocksystem();
  }
  if (!o.logline.empty()) logmsg(0, "%s", o.logline.c_str());
  if (!o.error.empty()) std::fprintf(stderr, "uustat: %s\n", o.error.c_str());
  std::fputs(o.output.c_str(), stdout);
  return o.status;
}

int requeuejob(const std::string &job) {
  FoundJob found;
  bool complete = true;
  if (!findfailed(job, &found, &complete))
    return refuse(complete ? "no failed job" : "cannot read the failed-work file for job", job);
  if (!mayact(found)) return refuse("you may not queue again job", job);
  std::vector<FailedJob> removed;
  if (!removefailed(found.host.c_str(), job, &removed)) {
    int e = errno;
    std::string why = failedtrouble(found.host, e) + "; not queued again:";
    return refuse(why.c_str(), job);
  }
  if (removed.empty()) return refuse("no failed job", job);  // taken by another run meanwhile
  bool whole = sharedworkdir(found.host);
  std::string canonical = jobgrade(job, found.host, whole) ? job : canonicalspoolname(job, 'C', found.host.c_str());
  char grade = jobgrade(canonical, found.host, whole);
  if (grade == 0) grade = 'A';
  std::string lines;
  for (const FailedJob &f : removed) lines += f.line + "\n";
  // The job keeps its id (its owner and the log know it by that), unless
  // a new job has taken the name meanwhile.
  int seq = 0;
  std::string newjob;
  std::string stored = jobgrade(canonical, found.host, whole) ? spoolpath(canonical, found.host) : "";
  struct stat st;
  bool ok = true;
  if (!stored.empty() && lstat(stored.c_str(), &st) != 0 && errno == ENOENT) {
    newjob = canonical;
  } else {
    ok = freesequence(found.host, settext(settings.nodename), grade, &seq);
    if (ok) newjob = workjobname(found.host, grade, seq);
  }
  if (ok) ok = writeworkfile(newjob, found.host, lines);
  if (!ok) {
    for (const FailedJob &f : removed)
      if (!appendfailed(found.host.c_str(), f)) std::fprintf(stderr, "uustat: lost line: %s\n", f.line.c_str());
    return refuse("cannot queue again job", job);
  }
  if (newjob == canonical)
    logmsg(0, "uustat: failed job %s for %s queued again by %s", job.c_str(), found.host.c_str(), caller().c_str());
  else
    logmsg(0, "uustat: failed job %s for %s queued again as %s (its id is taken) by %s", job.c_str(),
           found.host.c_str(), newjob.c_str(), caller().c_str());
  std::printf("%s\n", newjob.c_str());
  return 0;
}
