// The work scan: the work files of one remote system, one at a time, in
// queue order.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "connect/currentcall.h"
#include "connect/systems.h"
#include "support/files.h"
#include "support/jobname.h"
#include "support/logging.h"
#include "support/ndir.h"
#include "support/settings.h"
#include "support/workqueue.h"

FILE *workfile = nullptr;
char workfilename[WORKPATH_MAX + 1] = "";

namespace {
// One queued work file as the scan orders it.
struct QueuedWork {
  std::string name;  // as stored in the directory
  int rank;          // graderank of its grade; 62 when it has none
  struct timespec mtime;
};

struct WorkScan {
  bool active = false;
  std::string host;               // whose directory is being scanned
  std::string directory;          // "<spooldir>/<host, 8 characters>/C"
  bool shared = false;            // another neighbour's work is there too
  std::vector<QueuedWork> queue;  // still to be opened, in queue order
  size_t next = 0;
  // Work files already taken up whole in this call whose lines stay queued
  // for a later call: never offered again in the same call.
  std::set<std::string> taken;
};
WorkScan scan;

constexpr int NOGRADE = 62;

void endscan() {
  std::set<std::string> taken = std::move(scan.taken);
  scan = WorkScan();
  scan.taken = std::move(taken);
}

// The grade's place in the queue: by the job name the stored name stands
// for ("C.<system><grade><seq>"); a file of another name has none.  In a
// directory shared with another neighbour, names carry the whole system
// name.
int rankof(const std::string &stored, const char *host, bool shared) {
  char grade = jobgrade(stored, host, shared);
  if (grade == 0) grade = jobgrade(canonicalspoolname(stored, 'C', host), host, shared);
  return grade != 0 ? graderank(grade) : NOGRADE;
}

bool queuedbefore(const QueuedWork &a, const QueuedWork &b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
  if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
  return a.name < b.name;
}

// Every work file of the directory that may go in this call: within the
// caller's grade limit, not yet taken up whole; highest grade first, then
// oldest first.
void listqueue(ndir::DIR *search, const char *host) {
  char limit = currentcall.gradelimit;
  while (ndir::DirEntry *e = ndir::readdir(search)) {
    std::string path = scan.directory + "/" + e->d_name;
    if (scan.taken.count(path) != 0) continue;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    QueuedWork w{e->d_name, rankof(e->d_name, host, scan.shared), st.st_mtim};
    // A shared directory: only this neighbour's own jobs are offered to it,
    // never another's, nor a file whose owner cannot be told.
    if (scan.shared && w.rank == NOGRADE) {
      logmsg(5, "scandir: %s is not work of %s", e->d_name, host);
      continue;
    }
    if (limit != 0 && w.rank > graderank(limit)) {
      logmsg(5, "scandir: %s is below the caller's grade %c", e->d_name, limit);
      continue;
    }
    scan.queue.push_back(w);
  }
  std::sort(scan.queue.begin(), scan.queue.end(), queuedbefore);
}

bool startscan(const char *name) {
  char dir[WORKPATH_MAX + 1];
  snprintf(dir, sizeof dir, "%s/%.8s/C", settext(settings.spooldir), name);
  ndir::DIR *search = ndir::opendir(dir, "*.*");
  if (search == nullptr) {
    logmsg(2, "scandir: couldn't opendir() %s", dir);
    return false;
  }
  if (search->pending != 0) {
    // A directory we may not read holds no work we can send; the other
    // systems go on.
    logmsg(2, "scandir: cannot read %s: %s", dir, strerror(search->pending));
    ndir::closedir(search);
    return false;
  }
  scan.active = true;
  scan.host = name;
  scan.directory = dir;
  scan.shared = sharedworkdir(name);
  listqueue(search, name);
  ndir::closedir(search);
  return true;
}
}  // namespace

void clearwork() { workfile = nullptr; }

void resetworkscan() {
  if (workfile != nullptr) fclose(workfile);
  workfile = nullptr;
  workfilename[0] = '\0';
  scan = WorkScan();
}

void worktaken(const char *path) { scan.taken.insert(path); }

void forgettaken() { scan.taken.clear(); }

char scandir(const char *name) {
  if (workfile != nullptr) fclose(workfile);
  workfile = nullptr;
  if (name == nullptr || !scan.active || scan.host != name) {
    endscan();
    if (name == nullptr || !startscan(name)) return 'j';
  }
  for (;;) {
    if (scan.next >= scan.queue.size()) {
      logmsg(5, "scandir: \"%s\" not matched", scan.directory.c_str());
      endscan();
      return 'j';
    }
    const QueuedWork &w = scan.queue[scan.next++];
    snprintf(workfilename, sizeof workfilename, "%s/%s", scan.directory.c_str(), w.name.c_str());
    logmsg(5, "scandir: matched \"%s\"", workfilename);
    workfile = safeopen(workfilename, "r", "t");
    if (workfile != nullptr) return 'e';
    // Gone since the directory was listed (cancelled, or sent by another
    // run): nothing to do for it.
    if (errno == ENOENT) continue;
    logmsg(0, "scandir: open failed for %s", workfilename);
    endscan();
    return 't';
  }
}
