/*
 * Builds the per-neighbour report that uustat prints. gatherreports walks the host table and fills
 * one HostReport per entry from the host's call record, its poll mark, its queued work files, its
 * failed-work file, its received execution files and its progress file. Every path is relative to
 * the working directory, so the caller enters the spool directory first. A missing or unreadable
 * file yields an empty or partial part rather than an error. Queued lines are ordered by grade
 * rank, then file time, then job id; received requests are ordered by file time.
 */
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include "exec/execute.h"
#include "exec/xfile.h"
#include "support/failedwork.h"
#include "support/hostable.h"
#include "support/pollmark.h"
#include "support/jobname.h"
#include "support/workqueue.h"
#include "transfer/xfercmd.h"

namespace {
constexpr size_t WORKLINES_MAX = 1000;
constexpr size_t PROGRESSFILE_MAX = 4096;

// A host's directory is the first 8 characters of its name: "longername" and "longernames" both
// use "longerna", which is why readqueue asks sharedworkdir.
std::string hostdir(const std::string &host) { return host.substr(0, 8); }

// The lines of a file, each cut to limit characters, at most count lines.
std::vector<std::string> readlines(const std::string &path, size_t limit, size_t count) {
  std::vector<std::string> lines;
  FILE *f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return lines;
  std::string line;
  int c;
  // Characters past limit are dropped, but the line still ends at its newline, so with limit 3
  // "abcdef\n" gives "abc". Reading stops once count lines are held.
  while (lines.size() < count && (c = std::fgetc(f)) != EOF) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (line.size() < limit) {
      line += static_cast<char>(c);
    }
  }
  // A last line without a trailing newline is kept too.
  if (!line.empty() && lines.size() < count) lines.push_back(line);
  std::fclose(f);
  return lines;
}

long long sizeof_(const std::string &path) {
  struct stat st;
  // -1 stands for a file that cannot be stat'ed.
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The bytes an S line will send: its spool data file, or the file itself.
long long sendsize(const XferCommand &cmd, const std::string &host) {
  // An empty spool name or "D.0" means no spool copy exists. Then only an absolute source path can
  // be measured; a relative one gives -1.
  if (cmd.spoolfile[0] != '\0' && std::strcmp(cmd.spoolfile, "D.0") != 0) {
    std::string path = spoolpath(cmd.spoolfile, host);
    return path.empty() ? -1 : sizeof_(path);
  }
  return cmd.fromfile[0] == '/' ? sizeof_(cmd.fromfile) : -1;
}

// The split result is not checked, so an unparsable line still yields its fields, with kind '?'
// when no verb was found.
void fillwords(const std::string &line, char *kind, std::string *file, std::string *dest, std::string *user) {
  XferCommand cmd;
  splitxfercmd(line.c_str(), &cmd);
  *kind = cmd.verb != 0 ? cmd.verb : '?';
  *file = cmd.fromfile;
  *dest = cmd.tofile;
  *user = cmd.user;
}

std::vector<std::string> listdir(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  return names;
}

// A job read from an execution file at path (at most its allowed size).
bool readjob(const std::string &path, ExecJob *job) {
  FILE *f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return false;
  // One byte more than XFILE_SIZE_MAX is read, so parsexfile sees an oversize file as longer than
  // allowed instead of an exact-size truncated copy.
  std::string text(XFILE_SIZE_MAX + 1, '\0');
  text.resize(std::fread(&text[0], 1, text.size(), f));
  std::fclose(f);
  std::string why;
  // The parse reason is discarded; callers only learn whether a job was read.
  return parsexfile(text, job, &why);
}

std::string commandtext(const ExecJob &job) {
  std::string t;
  for (const std::string &w : job.command) t += (t.empty() ? "" : " ") + w;
  return t;
}

bool alive(long long pid) {
  // Zero and negative values would make kill address process groups, and values above the 32-bit
  // range do not fit pid_t.
  if (pid <= 0 || pid > 0x7fffffff) return false;
  // Signal 0 only tests for existence; EPERM means the process exists but belongs to another user.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

long long number(const std::string &text) {
  char *end = nullptr;
  long long n = std::strtoll(text.c_str(), &end, 10);
  // Only a fully numeric value counts: "12x" and "" both give 0.
  return end != text.c_str() && *end == '\0' ? n : 0;
}
}  // namespace

const char *statusname(int status) {
  switch (status) {
    case HOST_KNOWN: return "no call yet";
    case HOST_TALKING: return "talking";
    case HOST_CALLBACK: return "call back";
    case HOST_DIALING: return "dial failed";
    case HOST_SCRIPT: return "login failed";
    case HOST_DONE: return "done";
    case HOST_WRONGNAME: return "wrong name";
    case HOST_WRONGTIME: return "wrong time";
    default: return "unknown";
  }
}

std::vector<QueuedLine> readqueue(const std::string &host, time_t now) {
  struct Job {
    std::string stored, id;
    char grade;
    time_t mtime;
  };
  std::string dir = hostdir(host) + "/C";
  std::vector<Job> jobs;
  // A directory shared with another neighbour holds work of both: only
  // this one's own jobs are its queue.
  bool shared = sharedworkdir(host);
  for (const std::string &name : listdir(dir)) {
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string id = canonicalspoolname(name, 'C', host.c_str());
    // A name that does not canonicalise gets grade 0, shown as '?'. In a shared directory such a
    // file, or another host's job, is left out.
    char grade = id.empty() ? 0 : jobgrade(id, host, shared);
    if (shared && grade == 0) continue;
    // The stored name is kept for reading the file; the canonical id, when there is one, is what
    // is shown.
    jobs.push_back({name, id.empty() ? name : id, grade != 0 ? grade : '?', st.st_mtime});
  }
  std::sort(jobs.begin(), jobs.end(), [](const Job &a, const Job &b) {
    if (a.grade != b.grade) return graderank(a.grade) < graderank(b.grade);
    if (a.mtime != b.mtime) return a.mtime < b.mtime;
    return a.id < b.id;
  });
  std::vector<QueuedLine> out;
  for (const Job &j : jobs) {
    for (const std::string &line : readlines(dir + "/" + j.stored, CMDLINE_MAX, WORKLINES_MAX)) {
      if (line.empty()) continue;
      QueuedLine q;
      q.job = j.id;
      q.grade = j.grade;
      // Ages are clamped to 0 when the file time lies in the future.
      q.age = now > j.mtime ? static_cast<long long>(now - j.mtime) : 0;
      fillwords(line, &q.kind, &q.file, &q.destination, &q.user);
      XferCommand cmd;
      // The line is split again to reach the spool name, which fillwords does not return. Size and
      // command are looked up only for sends.
      if (q.kind == 'S' && splitxfercmd(line.c_str(), &cmd) == SplitResult::ok) {
        q.size = sendsize(cmd, host);
        ExecJob job;
        // A send whose destination starts with "X." carries an execution file, so its spooled copy
        // is parsed to show the command it will run.
        if (std::strncmp(cmd.tofile, "X.", 2) == 0 && cmd.spoolfile[0] != '\0' &&
            readjob(spoolpath(cmd.spoolfile, host), &job))
          q.execute = commandtext(job);
      }
      out.push_back(q);
    }
  }
  return out;
}

std::vector<ReceivedExec> readreceived(const std::string &host, time_t now) {
  std::vector<std::pair<time_t, ReceivedExec>> found;
  std::string dir = hostdir(host) + "/X";
  for (const std::string &name : listdir(dir)) {
    // ".who" files are skipped, so they never appear as requests.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".who") == 0) continue;
    std::string path = dir + "/" + name;
    struct stat st;
    // lstat does not follow links, so a symbolic link in X/ is never listed.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ReceivedExec r;
    std::string id = canonicalspoolname(name, 'X', host.c_str());
    r.job = plainspoolname(id, 'X') ? id : name;
    r.age = now > st.st_mtime ? static_cast<long long>(now - st.st_mtime) : 0;
    ExecJob job;
    Caller caller{host, ""};
    if (readjob(path, &job)) {
      r.command = commandtext(job);
      r.missing = static_cast<int>(missingfiles(job, caller).size());
    }
    // An unreadable file is still listed, with an empty command and 0 missing files.
    found.push_back({st.st_mtime, r});
  }
  std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<ReceivedExec> out;
  for (auto &f : found) out.push_back(f.second);
  return out;
}

std::vector<FailedLine> readfailedjobs(const std::string &host) {
  std::vector<FailedLine> out;
  bool complete = true;
  std::vector<FailedJob> jobs = readfailed(host.c_str(), &complete);
  // When the file was read only in part, the jobs read so far are still returned after the
  // message.
  if (!complete)
    std::fprintf(stderr, "uustat: the failed jobs of %s are not shown: cannot read %s: %s\n", host.c_str(),
                 failedpath(host.c_str()).c_str(),
                 errno == EWOULDBLOCK ? "locked by another process" : std::strerror(errno));
  for (const FailedJob &job : jobs) {
    FailedLine f;
    f.job = job.job;
    f.reason = job.reason;
    f.line = job.line;
    f.when = job.when;
    fillwords(job.line, &f.kind, &f.file, &f.destination, &f.user);
    out.push_back(f);
  }
  return out;
}

Progress readprogress(const std::string &host) {
  Progress p;
  // The progress file is read as at most 64 lines of 4096 characters; unknown keys are ignored.
  std::vector<std::string> lines = readlines(hostdir(host) + "/progress", PROGRESSFILE_MAX, 64);
  for (const std::string &line : lines) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "pid") p.pid = number(value);
    else if (key == "protocol") p.protocol = value;
    else if (key == "role") p.role = value;
    else if (key == "direction") p.direction = value;
    else if (key == "file") p.file = value;
    else if (key == "job") p.job = value;
    else if (key == "bytes") p.bytes = number(value);
    else if (key == "total") p.total = number(value);
    else if (key == "rate") p.rate = number(value);
    else if (key == "started") p.started = number(value);
    else if (key == "updated") p.updated = number(value);
  }
  // The fields stay filled even when present is false, for example for a file left behind by a
  // finished call whose pid is gone.
  p.present = !lines.empty() && alive(p.pid);
  return p;
}

std::vector<HostReport> gatherreports(time_t now) {
  std::vector<HostReport> out;
  for (HostEntry *h = walkhosts(1, HOST_KNOWN - 1); h != BADHOST; h = walkhosts(0, HOST_KNOWN - 1)) {
    HostReport r;
    r.name = h->name;
    r.status = h->status;
    if (h->stats) {
      r.stats = *h->stats;
      r.hasstats = true;
    }
    // "*anonymous" stands for callers without an entry: statistics only.
    if (h->name.empty() || h->name[0] == '*') {
      out.push_back(std::move(r));
      continue;
    }
    // The rest reads spool files under this name, which the entries skipped above do not have.
    r.calls = callrecord(h->name);
    r.pollqueued = pollqueued(h->name);
    r.queued = readqueue(h->name, now);
    r.failed = readfailedjobs(h->name);
    r.received = readreceived(h->name, now);
    r.progress = readprogress(h->name);
    out.push_back(std::move(r));
  }
  return out;
}
