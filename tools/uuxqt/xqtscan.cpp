/*
 * Collects the execution files waiting in each neighbour's X directory into FoundJob records, each
 * with its caller record, id and grade. They are sorted by grade rank, then oldest first, then by
 * path. emptydir clears the tree below a directory; uuxqt uses it on its execution directories.
 */
#include "xqtscan.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "exec/xfile.h"
#include "support/files.h"
#include "support/jobname.h"

namespace {


bool endswith(const std::string &s, const std::string &end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The grade of a spool name "X.<who><grade><4 digits>".
char gradeof(const std::string &id) {
  // For "X.fooA1234", the fifth character from the end, 'A', is the grade when the last four
  // characters are digits and validgrade accepts it; any other name ranks as 'Z'.
  if (id.size() >= 7) {
    char g = id[id.size() - 5];
    bool digits = true;
    for (size_t i = id.size() - 4; i < id.size(); i++) digits = digits && id[i] >= '0' && id[i] <= '9';
    if (digits && validgrade(g)) return g;
  }
  return 'Z';
}

}  // namespace

std::vector<FoundJob> findjobs(const std::string &only) {
  std::vector<FoundJob> jobs;
  for (const std::string &host : dirnames(".")) {
    if (host[0] == '.') continue;
    std::string dir = host + "/X";
    struct stat st;
    // lstat, not stat, so a symbolic link named X is skipped.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    for (const std::string &name : dirnames(dir)) {
      if (endswith(name, ".who")) continue;
      FoundJob j;
      j.path = dir + "/" + name;
      if (lstat(j.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      j.mtime = st.st_mtime;
      j.hascaller = readcaller(j.path, &j.caller);
      // With -s given, a job without a caller record is left out.
      if (!only.empty() && !(j.hascaller && strcasecmp(j.caller.system.c_str(), only.c_str()) == 0)) continue;
      std::string id = j.hascaller ? canonicalspoolname(name, 'X', j.caller.system.c_str()) : "";
      j.jobid = plainspoolname(id, 'X') ? id : name;
      j.grade = gradeof(j.jobid);
      jobs.push_back(j);
    }
  }
  std::sort(jobs.begin(), jobs.end(), [](const FoundJob &a, const FoundJob &b) {
    if (a.grade != b.grade) return graderank(a.grade) < graderank(b.grade);
    if (a.mtime != b.mtime) return a.mtime < b.mtime;
    // Path breaks ties, so the order does not depend on the order of the directory listing.
    return a.path < b.path;
  });
  return jobs;
}

bool emptydir(const std::string &dir) {
  bool ok = true;
  for (const std::string &name : dirnames(dir)) {
    std::string p = dir + "/" + name;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      chmod(p.c_str(), 0700);  // a program may have left a directory it cannot be emptied of
      // Recursing before "&& ok" keeps the subtree emptied even after an earlier failure.
      ok = emptydir(p) && ok;
      if (rmdir(p.c_str()) != 0) ok = false;
    } else if (unlink(p.c_str()) != 0) {
      ok = false;
    }
  }
  return ok;
}
