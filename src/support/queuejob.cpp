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
             " " + (f.inplace ? std::string("D.0") : data) + " " + mode + (req.notify.empty() ? "" : " " + req.notify) + "\n";
  }
  return lines;
}

std::string receiveline(const QueueRequest &req) {
  return "R " + req.remotefile + " " + req.localdest + " " + req.user + " " + optionword(req) + req.dirword +
         "\n";
}

namespace {
// The spooled part of a job: data files copied in (each synced), and
// their directories synced, so their names are on disk before any line or
// execution file names them.
struct Spooled {
  std::vector<int> seqs;
  std::vector<std::string> datafiles;  // stored paths of the copies made
  std::vector<std::string> datanames;  // "D.<node><grade><seq>", one per file
};

// The first count files of req, for system's spool.  False when a step
// failed (the copies made are in *out, for removal).
bool spooldata(const QueueRequest &req, size_t count, const std::string &system, Spooled *out) {
  std::string node = settext(settings.nodename);
  for (size_t k = 0; k < count; k++) {
    const SourceFile &file = req.files[k];
    int seq = 0;
    if (!freesequence(system, node, req.grade, &seq)) return false;
    std::string dname = spoolpath(jobname('D', node, req.grade, seq), system);
    if (dname.empty()) return false;
    if (!file.inplace) {
      if (!copyin(file, dname, out->datanames)) return false;
      out->datafiles.push_back(dname);
    }
    out->seqs.push_back(seq);
    out->datanames.push_back(jobname('D', node, req.grade, seq));
  }
  std::vector<std::string> synced;
  for (const std::string &d : out->datafiles) {
    size_t slash = d.rfind('/');
    std::string dir = slash == std::string::npos ? "" : d.substr(0, slash);
    if (std::find(synced.begin(), synced.end(), dir) != synced.end()) continue;
    if (!syncdirectory(dir)) return false;
    synced.push_back(dir);
  }
  return true;
}
}  // namespace

int queuesend(QueueRequest &req, std::string *jobid) {
  std::string node = settext(settings.nodename);
  Spooled sp;
  bool ok = spooldata(req, req.files.size(), req.system, &sp);
  closesources(req);
  std::vector<int> &seqs = sp.seqs;
  std::vector<std::string> &datafiles = sp.datafiles;
  ok = ok && !seqs.empty();
  if (ok) {
    *jobid = workjobname(req.system, req.grade, seqs.back());
    ok = writeworkfile(*jobid, req.system, sendlines(req, node, seqs));
  }
  if (!ok)
    for (const std::string &d : datafiles) unlink(d.c_str());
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
  if (ok) {
    *jobid = jobname('X', node, req.grade, seq);
    std::string xpath = spoolpath(*jobid, node);
    std::string text = req.files.back().make(sp.datanames);
    ok = !xpath.empty() && !text.empty() && makeprivatedirs(xpath.substr(0, xpath.rfind('/')));
    if (ok && !record(xpath)) {
      complain("cannot write beside", xpath);
      ok = false;
    }
    // The execution file goes into place the way a work file does.
    if (ok && !writeworkfile(*jobid, node, text)) ok = false;
  }
  if (!ok)
    for (const std::string &d : sp.datafiles) unlink(d.c_str());
  return ok ? 0 : 1;
}

int queuereceive(const QueueRequest &req, std::string *jobid) {
  int seq = 0;
  if (!freesequence(req.system, settext(settings.nodename), req.grade, &seq)) return 1;
  *jobid = workjobname(req.system, req.grade, seq);
  return writeworkfile(*jobid, req.system, receiveline(req)) ? 0 : 1;
}
