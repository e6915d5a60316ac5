// uuxqt: run the execution requests neighbours have sent.
//
//   uuxqt [-s SYSTEM] [-x LEVEL]
//
// For every complete job (every data file it names has arrived), highest
// grade first: take it exclusively (a lock on the execution file: a second
// uuxqt skips it), read it (a malformed file is set aside in
// ".xqt/bad/"), run it (exec/execute.h) in a private directory
// ".xqt/run.<pid>" (those of killed runs are removed at start), and remove the job and its data files when it is done
// or has failed for good; a failure is listed in the neighbour's
// failed-work file, which uustat shows.  A job whose program answered 75
// stays for a later run until the xqtretry setting (minutes since the job
// arrived) has passed.  A job still waiting for data files after xqtmaxage
// days is removed and its requester told.  Messages go to uucico.log in
// the spool.  Each run also sends the notification mail uucico queued for
// file transfers (transfer/jobnotice.h).  uucico starts uuxqt after a run
// that received an execution file or queued such mail; it may also run by
// hand or from a timer.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "exec/execute.h"
#include "exec/submit.h"
#include "security/security.h"
#include "support/config.h"
#include "support/failedwork.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/workqueue.h"
#include "support/toolinfo.h"
#include "transfer/jobnotice.h"
#include "xqtscan.h"

#ifndef VELK_CONFIG_FILE
#define VELK_CONFIG_FILE "/usr/local/etc/velkpost/config"
#endif

namespace {

const char USAGE[] = "usage: uuxqt [-s SYSTEM] [-x LEVEL]\n";

struct Run {
  std::string only;     // -s
  std::string execdir;  // .xqt/run.<pid>
  time_t now = 0;
  int ran = 0, kept = 0, failed = 0;
};

void openspoollog() {
  int fd = open("uucico.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) givetospoolowner(fd);
  FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) close(fd);
    return;  // messages go to standard error
  }
  setvbuf(f, nullptr, _IOLBF, 0);
  uselogfile(f);
}

std::string readbounded(int fd, bool *toolong) {
  std::string text;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > XFILE_SIZE_MAX) break;
  }
  *toolong = text.size() > XFILE_SIZE_MAX;
  return text;
}

void removejob(const FoundJob &j, const ExecJob *job) {
  if (job != nullptr) {
    for (const XFileData &f : job->files) unlink(datapath(f.spool, j.caller).c_str());
    if (!job->input.empty()) unlink(datapath(job->input, j.caller).c_str());
  }
  unlink(j.path.c_str());
  unlink(callerrecord(j.path).c_str());
}

void listfailed(const FoundJob &j, const std::string &reason, const std::string &command) {
  FailedJob f;
  f.when = std::time(nullptr);
  f.job = j.jobid;
  f.reason = reason;
  f.line = "X " + command;
  if (j.hascaller && !appendfailed(j.caller.system.c_str(), f))
    logmsg(0, "uuxqt: %s: cannot record the failure: %s", j.jobid.c_str(), std::strerror(errno));
}

// A file that is no job goes aside, where it can be looked at.
void setaside(const FoundJob &j, const std::string &why) {
  logmsg(0, "uuxqt: %s: malformed execution file set aside: %s", j.path.c_str(), why.c_str());
  std::string flat = j.path;
  for (char &c : flat)
    if (c == '/') c = '-';
  makeprivatedirs(".xqt/bad");
  if (rename(j.path.c_str(), (".xqt/bad/" + flat).c_str()) != 0) unlink(j.path.c_str());
  unlink(callerrecord(j.path).c_str());
  listfailed(j, "malformed: " + why, "?");
}

std::string commandtext(const ExecJob &job) {
  std::string t;
  for (const std::string &w : job.command) t += (t.empty() ? "" : " ") + w;
  return t;
}

// Data still missing after the time allowed: removed, the requester told.
void expire(const FoundJob &j, const ExecJob &job, const std::vector<std::string> &missing) {
  std::string reason = "data files never arrived (" + missing[0] + (missing.size() > 1 ? ", ..." : "") + ")";
  logmsg(0, "uuxqt: %s: %s from %s removed: %s", j.jobid.c_str(), job.command[0].c_str(), j.caller.system.c_str(),
         reason.c_str());
  JobReport report;
  report.outcome = Outcome::failed;
  report.reason = reason;
  std::string to = notifyaddress(job);
  if (job.notify != Notify::never && !to.empty()) {
    JobContext ctx;
    ctx.jobid = j.jobid;
    ctx.caller = j.caller;
    submittext("", {to}, notificationtext(job, ctx, report, "", ""));
  }
  listfailed(j, reason, commandtext(job));
  removejob(j, &job);
}

void runone(Run &run, const FoundJob &j) {
  // The log names the neighbour a job came from, as during a call.
  logneighbour(j.hascaller ? j.caller.system.c_str() : "");
  int fd = open(j.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // taken and finished by another executor
  struct stat st;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 || st.st_nlink == 0) {
    close(fd);
    return;
  }
  if (!j.hascaller) {
    setaside(j, "no record of the caller it came from");
    close(fd);
    return;
  }
  bool toolong = false;
  std::string text = readbounded(fd, &toolong);
  ExecJob job;
  std::string why;
  if (toolong || !parsexfile(text, &job, &why)) {
    setaside(j, toolong ? "larger than 64 KB" : why);
    close(fd);
    return;
  }
  std::vector<std::string> missing = missingfiles(job, j.caller);
  if (!missing.empty()) {
    if (run.now - j.mtime >= static_cast<time_t>(settings.xqtmaxage) * 86400) expire(j, job, missing);
    else logmsg(4, "uuxqt: %s: waiting for %s", j.jobid.c_str(), missing[0].c_str());
    close(fd);
    return;
  }
  JobContext ctx;
  ctx.jobid = j.jobid;
  ctx.caller = j.caller;
  ctx.execdir = run.execdir;
  ctx.lastchance = run.now - j.mtime >= static_cast<time_t>(settings.xqtretry) * 60;
  JobReport report = executejob(job, ctx);
  emptydir(run.execdir);  // empty again for the next job
  run.ran++;
  if (report.outcome == Outcome::retry) {
    run.kept++;
  } else {
    if (report.outcome != Outcome::done) {
      run.failed++;
      listfailed(j, report.reason, commandtext(job));
    }
    removejob(j, &job);
  }
  close(fd);
}

// Execution directories of runs that were killed: removed with what the
// programs left in them.
void sweepruns() {
  DIR *d = opendir(".xqt");
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, 4, "run.") != 0) continue;
    char *end = nullptr;
    long pid = std::strtol(name.c_str() + 4, &end, 10);
    if (end == name.c_str() + 4 || *end != '\0' || pid <= 0) continue;
    if (pid > 0x7fffffffL || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) stale.push_back(".xqt/" + name);
  }
  closedir(d);
  for (const std::string &dir : stale) {
    emptydir(dir);
    if (rmdir(dir.c_str()) == 0) logmsg(1, "uuxqt: removed %s, left by a run that ended early", dir.c_str());
  }
}

int scanoptions(int argc, char **argv, Run *run) {
  for (int i = 1; i < argc; i++) {
    std::string opt = argv[i];
    if ((opt == "-s" || opt == "-x") && i + 1 < argc) {
      std::string value = argv[++i];
      if (opt == "-s") run->only = value;
      else logstate.debuglevel = static_cast<int16_t>(std::atoi(value.c_str()));
    } else if (opt == "-h" || opt == "--help") {
      std::fputs(USAGE, stdout);
      return -1;
    } else {
      std::fputs(USAGE, stderr);
      return 64;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  umask(077);
  Run run;
  if (toolinfo(argc, argv, USAGE)) return 0;
  defaultconfig(VELK_CONFIG_FILE);
  if (!loadconfig(0x20)) return 78;
  logstate.debuglevel = 1;
  if (int s = scanoptions(argc, argv, &run)) return s < 0 ? 0 : s;
  if (!settings.spooldir || enterdir(settings.spooldir->c_str()) != 0) {
    std::fprintf(stderr, "uuxqt: cannot enter the spool directory %s\n", settext(settings.spooldir));
    return 75;
  }
  openspoollog();
  if (!LoadSecurity()) {
    logmsg(0, "uuxqt: Unable to initialize security, see previous message");
    return 78;
  }
  sweepruns();
  run.execdir = ".xqt/run." + std::to_string(getpid());
  if (!makeprivatedirs(run.execdir)) {
    logmsg(0, "uuxqt: cannot make %s: %s", run.execdir.c_str(), std::strerror(errno));
    return 75;
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) run.execdir = std::string(cwd) + "/" + run.execdir;
  run.now = std::time(nullptr);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (const FoundJob &j : findjobs(run.only)) runone(run, j);
  logneighbour("");
  clock_gettime(CLOCK_MONOTONIC, &t1);
  emptydir(run.execdir);
  rmdir(run.execdir.c_str());
  sendnotices();  // mail about queued file transfers (transfer/jobnotice.h)
  if (run.ran > 0)
    logmsg(1, "uuxqt: %d job(s) run, %d kept for a later run, %d failed, in %.3f s", run.ran, run.kept, run.failed,
           static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  return 0;
}
