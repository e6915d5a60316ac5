#include "support/queuejob.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
// dest (flushed to disk).
bool copyin(const SourceFile &src, const std::string &dest, const std::vector<std::string> &before) {
  int out = createprivate(dest);
  if (out < 0) {
    complain("cannot create", dest);
    return false;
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
  if (ok && fsync(out) != 0) {
    complain("cannot write", dest);
    ok = false;
  }
  if (close(out) != 0 && ok) {
    complain("cannot write", dest);
    ok = false;
  }
  if (!ok) unlink(dest.c_str());
  return ok;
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
             " " + data + " " + mode + (req.notify.empty() ? "" : " " + req.notify) + "\n";
  }
  return lines;
}

std::string receiveline(const QueueRequest &req) {
  return "R " + req.remotefile + " " + req.localdest + " " + req.user + " " + optionword(req) + req.dirword +
         "\n";
}

int queuesend(QueueRequest &req, std::string *jobid) {
  std::string node = settext(settings.nodename);
  std::vector<int> seqs;
  std::vector<std::string> datafiles, datanames;
  bool ok = true;
  for (const SourceFile &file : req.files) {
    int seq = 0;
    if (!freesequence(req.system, node, req.grade, &seq)) {
      ok = false;
      break;
    }
    std::string dname = spoolpath(jobname('D', node, req.grade, seq), req.system);
    if (dname.empty() || !copyin(file, dname, datanames)) {
      ok = false;
      break;
    }
    seqs.push_back(seq);
    datafiles.push_back(dname);
    datanames.push_back(jobname('D', node, req.grade, seq));
  }
  closesources(req);
  // The data files' names are on disk before the work line that names them.
  std::vector<std::string> synced;
  for (const std::string &d : datafiles) {
    size_t slash = d.rfind('/');
    std::string dir = slash == std::string::npos ? "" : d.substr(0, slash);
    if (!ok || std::find(synced.begin(), synced.end(), dir) != synced.end()) continue;
    ok = syncdirectory(dir);
    synced.push_back(dir);
  }
  if (ok) {
    *jobid = workjobname(req.system, req.grade, seqs.back());
    ok = writeworkfile(*jobid, req.system, sendlines(req, node, seqs));
  }
  if (!ok)
    for (const std::string &d : datafiles) unlink(d.c_str());
  return ok ? 0 : 1;
}

int queuereceive(const QueueRequest &req, std::string *jobid) {
  int seq = 0;
  if (!freesequence(req.system, settext(settings.nodename), req.grade, &seq)) return 1;
  *jobid = workjobname(req.system, req.grade, seq);
  return writeworkfile(*jobid, req.system, receiveline(req)) ? 0 : 1;
}
