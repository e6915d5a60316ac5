#include "support/queuejob.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "support/jobname.h"
#include "support/settings.h"
#include "support/workqueue.h"

namespace {
void complain(const char *what, const std::string &name) {
  std::fprintf(stderr, "%s: %s %s: %s\n", program_invocation_short_name, what, name.c_str(), std::strerror(errno));
}

// Without either option the receiving side makes missing directories.
std::string optionword(const QueueRequest &req) {
  std::string word = req.faildirs ? "-f" : req.makedirs ? "-d" : "-";
  if (req.mailrequester) word += 'm';
  if (!req.notify.empty()) word += 'n';
  return word;
}

// Copies the open source (or the text made for it) into a new spool file
// dest.  The descriptor, written but not yet synced (the caller syncs it
// with the job's other files), or -1 with a message (dest removed).
int copyin(const SourceFile &src, const std::string &dest, const std::vector<std::string> &before) {
  int out = createprivate(dest);
  if (out < 0) {
    complain("cannot create", dest);
    return -1;
  }
  char buf[65536];
  bool ok = true;
  if (src.make && !writeall(out, src.make(before))) {
    complain("cannot write", dest);
    ok = false;
  }
  for (; !src.make;) {
    ssize_t n = read(src.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      complain("cannot read", src.name);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!writeall(out, buf, static_cast<size_t>(n))) {
      complain("cannot write", dest);
      ok = false;
      break;
    }
  }
  if (!ok) {
    close(out);
    unlink(dest.c_str());
    return -1;
  }
  return out;
}

void closesources(QueueRequest &req) {
  for (SourceFile &f : req.files)
    if (f.fd >= 0) close(f.fd), f.fd = -1;
}
}  // namespace

std::string sendlines(const QueueRequest &req, const std::string &node, const std::vector<int> &seqs) {
  std::string lines;
  for (size_t k = 0; k < req.files.size() && k < seqs.size(); k++) {
    const SourceFile &f = req.files[k];
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", f.mode & 0777);
    std::string data = jobname('D', node, req.grade, seqs[k]);
    std::string dest = f.dest == DestKind::given ? req.destination
                       : f.dest == DestKind::samename ? data
                                                      : "X" + data.substr(1);
    lines += "S " + (f.name.empty() ? data : f.name) + " " + dest + " " + req.user + " " + optionword(req) +
             " " + (f.inplace ? std::string("D.0") : data) + " " + mode + (req.notify.empty() ? "" : " " + req.notify) + "\n";
  }
  return lines;
}

std::string receiveline(const QueueRequest &req) {
  return "R " + req.remotefile + " " + req.localdest + " " + req.user + " " + optionword(req) + req.dirword +
         "\n";
}

namespace {
// The spooled part of a job: data files copied in, open until synced.
struct Spooled {
  std::vector<int> seqs;
  std::vector<std::string> datafiles;  // stored paths of the copies made
  std::vector<std::string> datanames;  // "D.<node><grade><seq>", one per file
  std::vector<int> fds;                // the copies, written, not yet synced
  ~Spooled() {
    for (int fd : fds) close(fd);
  }
};

// The first count files of req, for system's spool.  False when a step
// failed (the copies made are in *out, for removal).
bool spooldata(const QueueRequest &req, size_t count, const std::string &system, Spooled *out) {
  std::string node = settext(settings.nodename);
  if (count > 0 && !freesequences(system, node, req.grade, static_cast<int>(count), &out->seqs)) return false;
  for (size_t k = 0; k < count; k++) {
    const SourceFile &file = req.files[k];
    int seq = out->seqs[k];
    std::string dname = spoolpath(jobname('D', node, req.grade, seq), system);
    if (dname.empty()) return false;
    if (!file.inplace) {
      int fd = copyin(file, dname, out->datanames);
      if (fd < 0) return false;
      out->fds.push_back(fd);
      out->datafiles.push_back(dname);
    }
    out->datanames.push_back(jobname('D', node, req.grade, seq));
  }
  return true;
}

// Makes the job durable, then gives it its name.  The data files and the
// temporary of the last file (work or execution file) are written; their
// writing is started together, then one sync of the spool's file system
// makes all of them and every directory entry made so far durable at once
// (a sync per file costs one flush of the disk each, and the per-file
// syncs were most of a queueing).  Then record(path) runs (when given),
// and the last file is linked into place as jobid and its directory
// synced: the job exists from that sync on, whole.  Nothing of the job is
// left when it fails.
bool finishjob(Spooled &sp, const std::string &lines, const std::string &jobid, const std::string &system,
               const std::function<bool(const std::string &)> &record) {
  std::string tmp;
  int wfd = startworkfile(lines, &tmp);
  bool ok = wfd >= 0;
  if (ok) {
    for (int fd : sp.fds) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    sync_file_range(wfd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (syncfs(wfd) != 0) {
      complain("cannot sync the spool with", tmp);
      ok = false;
    }
  }
  if (wfd >= 0 && close(wfd) != 0) ok = false;
  std::string place = spoolpath(jobid, system);
  if (ok && record) {
    ok = !place.empty() && makeprivatedirs(place.substr(0, place.rfind('/'))) && record(place);
    if (!ok) complain("cannot write beside", place);
  }
  if (ok) {
    ok = placeworkfile(tmp, jobid, system);
  } else if (wfd >= 0) {
    unlink(tmp.c_str());
  }
  if (!ok)
    for (const std::string &d : sp.datafiles) unlink(d.c_str());
  return ok;
}
}  // namespace

int queuesend(QueueRequest &req, std::string *jobid) {
  std::string node = settext(settings.nodename);
  Spooled sp;
  bool ok = spooldata(req, req.files.size(), req.system, &sp) && !sp.seqs.empty();
  closesources(req);
  if (ok) {
    *jobid = workjobname(req.system, req.grade, sp.seqs.back());
    ok = finishjob(sp, sendlines(req, node, sp.seqs), *jobid, req.system, nullptr);
  } else {
    for (const std::string &d : sp.datafiles) unlink(d.c_str());
  }
  return ok ? 0 : 1;
}

int queuehere(QueueRequest &req, const std::function<bool(const std::string &)> &record, std::string *jobid) {
  std::string node = settext(settings.nodename);
  Spooled sp;
  bool ok = !req.files.empty() && req.files.back().make != nullptr;
  ok = ok && spooldata(req, req.files.size() - 1, node, &sp);
  closesources(req);
  int seq = 0;
  ok = ok && freesequence(node, node, req.grade, &seq);
  std::string text = ok ? req.files.back().make(sp.datanames) : "";
  if (ok && !text.empty()) {
    *jobid = jobname('X', node, req.grade, seq);
    ok = finishjob(sp, text, *jobid, node, record);
  } else {
    for (const std::string &d : sp.datafiles) unlink(d.c_str());
    ok = false;
  }
  return ok ? 0 : 1;
}

int queuereceive(const QueueRequest &req, std::string *jobid) {
  int seq = 0;
  if (!freesequence(req.system, settext(settings.nodename), req.grade, &seq)) return 1;
  *jobid = workjobname(req.system, req.grade, seq);
  return writeworkfile(*jobid, req.system, receiveline(req)) ? 0 : 1;
}
