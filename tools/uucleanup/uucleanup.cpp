// uucleanup: remove what the spool keeps longer than it is of use.
//
//   uucleanup [-n] [-p DAYS] [-x DAYS] [-F DAYS] [-o DAYS]
//
//   -p DAYS  partial copies of received files in ".partial" (and their
//            records) older than DAYS, unless the process that wrote them
//            still runs (default 7)
//   -x DAYS  execution jobs ("<system>/X/") older than DAYS, with their
//            caller records and the data files they name (default 7);
//            a job uuxqt holds is left alone
//   -F DAYS  failed work older than DAYS, with the data files of its
//            lines (default 30)
//   -o DAYS  data files ("<system>/D/") that no queued work line, failed
//            line or execution job names, older than DAYS (default 2: a
//            job being queued has its data files before its work file,
//            and an execution's data may come a call before its job)
//   -n       dry run: say what would be removed, remove nothing
//
// Ages are taken from the files' modification times (a failed line's from
// the time it failed).  Every removal is printed and logged in uucico.log
// ("uucleanup: removed ..."; "uucleanup: would remove ..." with -n).  Run
// by the spool owner, from a timer (examples/systemd/uucleanup.timer).
// The configuration is VELKSYSRC, or the built-in path when it is not set.
// Exit status 0, or 1 when something could not be removed or read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "exec/execute.h"
#include "exec/xfile.h"
#include "support/config.h"
#include "support/failedwork.h"
#include "support/files.h"
#include "support/getopt.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/spooltemp.h"
#include "support/toolinfo.h"
#include "support/workqueue.h"
#include "transfer/partial.h"

#ifndef VELK_CONFIG_FILE
#define VELK_CONFIG_FILE "/usr/local/etc/velkpost/config"
#endif

namespace {
const char USAGE[] =
    "usage: uucleanup [-n] [-p DAYS] [-x DAYS] [-F DAYS] [-o DAYS]\n"
    "  -p DAYS  partial copies of received files older than DAYS (default 7)\n"
    "  -x DAYS  execution jobs older than DAYS, with their data (default 7)\n"
    "  -F DAYS  failed work older than DAYS, with its data files (default 30)\n"
    "  -o DAYS  data files no job names, older than DAYS (default 2)\n"
    "  -n       dry run: show what would be removed\n";

struct Cleanup {
  bool dryrun = false;
  int partialdays = 7, execdays = 7, faileddays = 30, orphandays = 2;
  time_t now = 0;
  int removed = 0;
  bool trouble = false;
};
Cleanup run;

void openspoollog() {
  int fd = open("uucico.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) close(fd);
    return;
  }
  uselogfile(f);
  logstate.debuglevel = 1;
  logstate.echo = false;
}

// Prints and logs one removal (or what would be removed).
void report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void report(const char *fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  const char *verb = run.dryrun ? "would remove" : "removed";
  std::printf("uucleanup: %s %s\n", verb, text);
  logmsg(0, "uucleanup: %s %s", verb, text);
}

int daysold(time_t t) { return t >= run.now ? 0 : static_cast<int>((run.now - t) / 86400); }
bool olderthan(time_t t, int days) { return run.now - t > static_cast<time_t>(days) * 86400; }

bool removefile(const std::string &path) {
  if (run.dryrun || unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  std::fprintf(stderr, "uucleanup: cannot remove %s: %s\n", path.c_str(), std::strerror(errno));
  run.trouble = true;
  return false;
}


bool regularfile(const std::string &path, struct stat *st) {
  return lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// The sixth word of an S line (its spool data file), "" for anything else.
std::string spoolword(const std::string &line) {
  if (line.size() < 2 || line[0] != 'S' || (line[1] != ' ' && line[1] != '\t')) return "";
  size_t at = 0;
  std::string word;
  for (int n = 0; n < 6; n++) {
    size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string::npos) return "";
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) end = line.size();
    word = line.substr(start, end - start);
    at = end;
  }
  return word == "D.0" ? "" : word;
}

// The neighbours of the systems file and the spool directory of each.
struct Neighbour {
  std::string name, dir;
};
std::vector<Neighbour> neighbours() {
  std::vector<Neighbour> out;
  for (HostEntry *h = walkhosts(1, HOST_KNOWN - 1); h != BADHOST; h = walkhosts(0, HOST_KNOWN - 1)) {
    if (h->name.empty() || h->name[0] == '*') continue;
    std::string p = spoolpath("D.x", h->name);
    size_t slash = p.find('/');
    if (slash != std::string::npos) out.push_back({h->name, p.substr(0, slash)});
  }
  return out;
}

// 1. Partial copies and their records.
void partials() {
  std::set<std::string> live;  // copies named by a record of a running process
  std::vector<std::string> names = dirnames(PARTIAL_DIR);
  for (const std::string &n : names) {
    if (n.compare(0, 2, "R.") != 0) continue;
    pid_t pid = static_cast<pid_t>(std::atol(n.c_str() + 2));
    size_t dot = n.find('.', 2);
    if (pid > 0 && dot != std::string::npos && !processgone(pid)) {
      live.insert(n);
      live.insert(n.substr(dot + 1));
    }
  }
  for (const std::string &n : names) {
    std::string path = std::string(PARTIAL_DIR) + "/" + n;
    struct stat st;
    if (live.count(n) || !regularfile(path, &st) || !olderthan(st.st_mtime, run.partialdays)) continue;
    if (removefile(path)) {
      report("partial file %s (%d days old)", path.c_str(), daysold(st.st_mtime));
      run.removed++;
    }
  }
}

// The data files (stored paths) every queued line, failed line and
// execution job names.
std::set<std::string> referenced(const std::vector<Neighbour> &hosts) {
  std::set<std::string> refs;
  for (const Neighbour &h : hosts) {
    for (const std::string &n : dirnames(h.dir + "/C")) {
      std::ifstream in(h.dir + "/C/" + n);
      std::string line;
      while (std::getline(in, line)) {
        std::string w = spoolword(line);
        if (!w.empty()) refs.insert(spoolpath(w, h.name));
      }
    }
    for (const FailedJob &f : readfailed(h.name.c_str())) {
      std::string w = spoolword(f.line);
      if (!w.empty()) refs.insert(spoolpath(w, h.name));
    }
    for (const std::string &n : dirnames(h.dir + "/X")) {
      std::string path = h.dir + "/X/" + n;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".who") == 0) continue;
      std::ifstream in(path);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ExecJob job;
      std::string why;
      if (!parsexfile(text, &job, &why)) continue;
      Caller caller;
      if (!readcaller(path, &caller)) caller.system = h.name;
      for (const XFileData &d : job.files) refs.insert(datapath(d.spool, caller));
      if (!job.input.empty()) refs.insert(datapath(job.input, caller));
    }
  }
  return refs;
}

// 2. Execution jobs that have waited too long.
void executions(const std::vector<Neighbour> &hosts) {
  std::set<std::string> done;
  for (const Neighbour &h : hosts) {
    if (!done.insert(h.dir).second) continue;
    for (const std::string &n : dirnames(h.dir + "/X")) {
      std::string path = h.dir + "/X/" + n;
      struct stat st;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".who") == 0) continue;
      if (!regularfile(path, &st) || !olderthan(st.st_mtime, run.execdays)) continue;
      int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // uuxqt is running it
        close(fd);
        continue;
      }
      std::string text;
      char buf[4096];
      ssize_t k;
      while ((k = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(k));
      ExecJob job;
      std::string why;
      std::vector<std::string> data;
      Caller caller;
      if (!readcaller(path, &caller)) caller.system = h.name;
      if (parsexfile(text, &job, &why)) {
        for (const XFileData &d : job.files) data.push_back(datapath(d.spool, caller));
        if (!job.input.empty()) data.push_back(datapath(job.input, caller));
      }
      std::sort(data.begin(), data.end());
      data.erase(std::unique(data.begin(), data.end()), data.end());  // F and I may name one file
      for (const std::string &d : data) {
        struct stat ds;
        if (!d.empty() && regularfile(d, &ds) && removefile(d)) report("data file %s of execution job %s", d.c_str(), path.c_str());
      }
      removefile(callerrecord(path));
      if (removefile(path)) {
        report("execution job %s from %s (%d days old)", path.c_str(), caller.system.c_str(), daysold(st.st_mtime));
        run.removed++;
      }
      close(fd);
    }
  }
}

// 3. Failed work.
void failedwork(const std::vector<Neighbour> &hosts) {
  for (const Neighbour &h : hosts) {
    std::set<std::string> old, recent;
    for (const FailedJob &f : readfailed(h.name.c_str()))
      (olderthan(f.when, run.faileddays) ? old : recent).insert(f.job);
    for (const std::string &job : old) {
      if (recent.count(job)) continue;  // a line of it failed lately
      std::vector<FailedJob> lines;
      if (run.dryrun) {
        for (const FailedJob &f : readfailed(h.name.c_str()))
          if (f.job == job) lines.push_back(f);
      } else if (!removefailed(h.name.c_str(), job, &lines)) {
        std::fprintf(stderr, "uucleanup: cannot rewrite %s: %s\n", failedpath(h.name.c_str()).c_str(),
                     std::strerror(errno));
        run.trouble = true;
        continue;
      }
      for (const FailedJob &f : lines) {
        std::string w = spoolword(f.line);
        std::string d = w.empty() ? "" : spoolpath(w, h.name);
        struct stat st;
        if (!d.empty() && regularfile(d, &st) && removefile(d)) report("data file %s of failed job %s", d.c_str(), job.c_str());
      }
      if (!lines.empty()) {
        report("failed job %s for %s (%d days since it failed: %s)", job.c_str(), h.name.c_str(),
               daysold(lines.back().when), lines.back().reason.c_str());
        run.removed++;
      }
    }
  }
}

// 4. Data files nothing names.
void orphans(const std::vector<Neighbour> &hosts) {
  std::set<std::string> refs = referenced(hosts);
  std::set<std::string> done;
  for (const Neighbour &h : hosts) {
    if (!done.insert(h.dir).second) continue;
    for (const std::string &n : dirnames(h.dir + "/D")) {
      std::string path = h.dir + "/D/" + n;
      struct stat st;
      if (refs.count(path) || !regularfile(path, &st) || !olderthan(st.st_mtime, run.orphandays)) continue;
      if (removefile(path)) {
        report("data file %s that no job names (%d days old)", path.c_str(), daysold(st.st_mtime));
        run.removed++;
      }
    }
  }
}

bool days(const char *text, int *out) {
  char *end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 36500) return false;
  *out = static_cast<int>(v);
  return true;
}
}  // namespace

int main(int argc, char **argv) {
  umask(077);
  if (toolinfo(argc, argv, USAGE)) return 0;
  int c;
  while ((c = velk::getopt(argc, argv, "np:x:F:o:")) != -1) {
    const char *v = velk::getoptstate.optarg;
    bool ok = true;
    switch (c) {
      case 'n': run.dryrun = true; break;
      case 'p': ok = days(v, &run.partialdays); break;
      case 'x': ok = days(v, &run.execdays); break;
      case 'F': ok = days(v, &run.faileddays); break;
      case 'o': ok = days(v, &run.orphandays); break;
      default:
        std::fputs(USAGE, stderr);
        return 1;
    }
    if (!ok) {
      std::fprintf(stderr, "uucleanup: -%c \"%s\" is not a number of days\n", c, v);
      return 1;
    }
  }
  if (velk::getoptstate.optind != argc) {
    std::fputs(USAGE, stderr);
    return 1;
  }
  defaultconfig(VELK_CONFIG_FILE);
  if (!loadconfig(0x20)) return 1;
  logstate.debuglevel = 0;
  if (!settings.spooldir || enterdir(settings.spooldir->c_str()) != 0) {
    std::fprintf(stderr, "uucleanup: cannot enter the spool directory %s\n", settext(settings.spooldir));
    return 1;
  }
  openspoollog();
  run.now = std::time(nullptr);
  std::vector<Neighbour> hosts = neighbours();
  partials();
  executions(hosts);
  failedwork(hosts);
  orphans(hosts);
  if (run.removed > 0 || run.dryrun)
    logmsg(1, "uucleanup: %d item(s) %s", run.removed, run.dryrun ? "would be removed" : "removed");
  return run.trouble ? 1 : 0;
}
