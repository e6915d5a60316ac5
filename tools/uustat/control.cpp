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
    if (jobgrade(job, h->name) != 0) path = spoolpath(job, h->name);
    if ((path.empty() || !regular(path)) && job.find('/') == std::string::npos && job[0] != '.')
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

// The failed job named job (the id as its file holds it).
bool findfailed(const std::string &job, FoundJob *found) {
  for (HostEntry *h = walkhosts(1, HOST_KNOWN - 1); h != BADHOST; h = walkhosts(0, HOST_KNOWN - 1)) {
    if (h->name[0] == '*') continue;
    for (const FailedJob &f : readfailed(h->name.c_str())) {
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

// Takes the neighbour's conversation lock, so that no call works on its
// queue while a job is taken out of it.
bool lockhost(const std::string &host) {
  pid_t holder = 0;
  LockResult got = locksystem(host.c_str(), &holder);
  if (got == LockResult::taken) return true;
  if (got == LockResult::busy)
    std::fprintf(stderr, "uustat: %s is in a call (process %ld); try again when it has ended\n", host.c_str(),
                 static_cast<long>(holder));
  else
    std::fprintf(stderr, "uustat: cannot lock the queue of %s\n", host.c_str());
  return false;
}

int cancellocked(const std::string &job) {
  FoundJob found;
  bool queued = findqueued(job, &found);
  if (!queued && !findfailed(job, &found)) return refuse("no queued or failed job", job);
  if (!mayact(found)) return refuse("you may not cancel job", job);
  std::vector<std::string> lines = found.lines;
  if (queued) {
    if (unlink(found.workpath.c_str()) != 0) return refuse("cannot remove the work file of job", job);
  } else {
    std::vector<FailedJob> removed;
    if (!removefailed(found.host.c_str(), job, &removed)) return refuse("cannot rewrite the failed-work file of", job);
    lines.clear();
    for (const FailedJob &f : removed) lines.push_back(f.line);
  }
  int data = removedata(lines, found.host);
  logmsg(0, "uustat: %s job %s for %s cancelled by %s (%d data file%s removed)", queued ? "queued" : "failed",
         job.c_str(), found.host.c_str(), caller().c_str(), data, data == 1 ? "" : "s");
  std::printf("%s cancelled\n", job.c_str());
  return 0;
}
}  // namespace

int canceljob(const std::string &job) {
  FoundJob found;
  if (!findqueued(job, &found) && !findfailed(job, &found)) return refuse("no queued or failed job", job);
  if (!lockhost(found.host)) return 1;
  // Found again under the lock: a call may have sent it meanwhile.
  int status = cancellocked(job);
  unlocksystem();
  return status;
}

int requeuejob(const std::string &job) {
  FoundJob found;
  if (!findfailed(job, &found)) return refuse("no failed job", job);
  if (!mayact(found)) return refuse("you may not queue again job", job);
  std::vector<FailedJob> removed;
  if (!removefailed(found.host.c_str(), job, &removed)) return refuse("cannot rewrite the failed-work file of", job);
  if (removed.empty()) return refuse("no failed job", job);  // taken by another run meanwhile
  std::string canonical = jobgrade(job, found.host) ? job : canonicalspoolname(job, 'C', found.host.c_str());
  char grade = jobgrade(canonical, found.host);
  if (grade == 0) grade = 'A';
  std::string lines;
  for (const FailedJob &f : removed) lines += f.line + "\n";
  int seq = 0;
  std::string newjob;
  bool ok = freesequence(found.host, settext(settings.nodename), grade, &seq);
  if (ok) {
    newjob = jobname('C', found.host, grade, seq);
    ok = writeworkfile(newjob, found.host, lines);
  }
  if (!ok) {
    for (const FailedJob &f : removed)
      if (!appendfailed(found.host.c_str(), f)) std::fprintf(stderr, "uustat: lost line: %s\n", f.line.c_str());
    return refuse("cannot queue again job", job);
  }
  logmsg(0, "uustat: failed job %s for %s queued again as %s by %s", job.c_str(), found.host.c_str(),
         newjob.c_str(), caller().c_str());
  std::printf("%s\n", newjob.c_str());
  return 0;
}
