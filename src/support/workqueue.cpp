/*
 * Queues work in the spool directory. nextsequences hands out numbers from the locked counter file
 * "SEQF". freesequence and freesequences then drop any number whose mapped work or data file name
 * already exists. writeworkfile writes the job under a temporary name, syncs it, links it to its
 * final name and syncs that directory, so a job is either wholly present or absent. Every file and
 * directory made here gets explicit private modes and, under root, goes to the spool directory's
 * owner.
 */
#include "support/workqueue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/hostable.h"
#include "support/import.h"
#include "support/jobname.h"
#include "support/spooltemp.h"
#include "support/lockwait.h"

namespace {
void complain(const char *what, const std::string &name) {
  std::fprintf(stderr, "%s %s: %s\n", what, name.c_str(), std::strerror(errno));
}
}  // namespace

namespace {
// The spool's owner when this process runs as root and the spool belongs
// to someone else; false otherwise.
bool spoolowner(uid_t *uid, gid_t *gid) {
  struct stat st;
  // A spool owned by root needs no change of owner, so only a root process with a non-root spool
  // gets true.
  if (geteuid() != 0 || stat(".", &st) != 0 || st.st_uid == 0) return false;
  *uid = st.st_uid;
  *gid = st.st_gid;
  return true;
}
}  // namespace

void givetospoolowner(int fd) {
  uid_t uid;
  gid_t gid;
  if (spoolowner(&uid, &gid) && fchown(fd, uid, gid) != 0) complain("cannot give to the spool owner", "a file");
}

void givetospoolowner(const std::string &path) {
  uid_t uid;
  gid_t gid;
  // lchown changes a symbolic link itself, never what it points to.
  if (spoolowner(&uid, &gid) && lchown(path.c_str(), uid, gid) != 0) complain("cannot give to the spool owner", path);
}

int nextsequence() {
  std::vector<int> one = nextsequences(1);
  return one.empty() ? -1 : one[0];
}

std::vector<int> nextsequences(int count) {
  std::vector<int> taken;
  // Outside 1..100 nothing is taken and SEQF is not touched.
  if (count < 1 || count > 100) return taken;
  // A missing SEQF is created empty and reads as 0, so the first number handed out is 1.
  int fd = open("SEQF", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) givetospoolowner(fd);
  // The mode is forced even on an existing file, since the creation mode applies only to a new one
  // and is cut by the umask.
  if (fd < 0 || fchmod(fd, 0600) != 0) {
    complain("cannot lock", "SEQF");
    if (fd >= 0) close(fd);
    return taken;
  }
  // Held only for the read and the write of the number; a user may stop
  // a set-user-id holder, so the wait is bounded.
  int seconds = lockwaitseconds();
  if (!lockbounded(fd, LOCK_EX, seconds)) {
    int e = errno;
    close(fd);
    std::fprintf(stderr, "%s; nothing was queued\n", lockfailure("SEQF", e, seconds).c_str());
    return taken;
  }
  char buf[16] = "";
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  // An empty or unreadable file, or text that does not start with a number, counts as 0.
  int seq = n > 0 ? std::atoi(buf) : 0;
  for (int k = 0; k < count; k++) {
    // Wraps after 9999: a stored 9998 with count 3 gives 9999, 1, 2 and stores 2.
    seq = seq >= 9999 || seq < 0 ? 1 : seq + 1;
    taken.push_back(seq);
  }
  // The number is written in place, always five bytes: a truncation first
  // would make the file system wait for the blocks it frees.
  int len = std::snprintf(buf, sizeof buf, "%04d\n", seq);
  struct stat st;
  // Truncation happens only when the file is longer than the new text, so no stale digits stay
  // behind the number.
  bool ok = fstat(fd, &st) == 0 && (st.st_size <= len || ftruncate(fd, len) == 0) &&
            pwrite(fd, buf, static_cast<size_t>(len), 0) == len;
  close(fd);  // releases the lock
  if (!ok) {
    complain("cannot write", "SEQF");
    // A failed write hands out nothing, even though the numbers were counted.
    taken.clear();
  }
  return taken;
}

bool syncdirectory(const std::string &dir) {
  int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    complain("cannot open", dir);
    return false;
  }
  // fsync on a directory descriptor flushes its entries; EINVAL counts as success.
  bool ok = fsync(fd) == 0 || errno == EINVAL;  // EINVAL: nothing to sync
  if (!ok) complain("cannot sync", dir);
  close(fd);
  return ok;
}

bool makeprivatedirs(const std::string &dir) {
  // Builds each prefix up to a "/": for "a/b/c" it tries "a", then "a/b", then "a/b/c". Starting
  // at index 1 keeps a leading "/" from giving an empty prefix.
  for (size_t pos = dir.find('/', 1); ; pos = dir.find('/', pos + 1)) {
    std::string level = dir.substr(0, pos);
    // Existing levels fail mkdir and are left as they are; only new ones are fixed up and synced.
    if (!level.empty() && mkdir(level.c_str(), 0700) == 0) {
      // The mode given to mkdir is cut by the umask, so 0700 is set again.
      chmod(level.c_str(), 0700);
      givetospoolowner(level);
      size_t up = level.rfind('/');
      // The new entry lives in its parent, so the parent is synced; a top-level directory's parent
      // is the working directory, "".
      if (!syncdirectory(up == std::string::npos ? "" : level.substr(0, up))) return false;
    }
    if (pos == std::string::npos) break;
  }
  struct stat st;
  // lstat, so a symbolic link to a directory does not count.
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int createprivate(const std::string &path) {
  size_t slash = path.rfind('/');
  // A path without "/" is created in the working directory and makes no directories.
  if (slash != std::string::npos && !makeprivatedirs(path.substr(0, slash))) return -1;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) givetospoolowner(fd);
  if (fd >= 0 && fchmod(fd, 0600) != 0) {
    int saved = errno;
    close(fd);
    // The new file is removed so nothing half-made stays, and errno is restored for the caller.
    unlink(path.c_str());
    errno = saved;
    return -1;
  }
  return fd;
}

std::string spoolpath(const std::string &name, const std::string &system) {
  char local[IMPORTPATH_MAX];
  if (!importpath(local, name.c_str(), system.c_str())) return "";
  return local;
}

bool sharedworkdir(const std::string &system) { return !sharingworkdir(system).empty(); }

std::string workjobname(const std::string &system, char grade, int seq) {
  return jobname('C', system, grade, seq, sharedworkdir(system));
}

bool freesequence(const std::string &system, const std::string &node, char grade, int *seq) {
  // In a shared directory the stored name of a longer system's work file
  // is cut by the file name mapping and could not be told from another's.
  std::vector<std::string> sharing = sharingworkdir(system);
  // The name check comes before any number is taken.
  if (!sharing.empty() && system.size() > SHARED_NAME_MAX) {
    std::fprintf(stderr,
                 "work for %s cannot be queued: it shares its spool directory with %s, and its name is "
                 "longer than %zu characters\n",
                 system.c_str(), sharing[0].c_str(), SHARED_NAME_MAX);
    return false;
  }
  // 9999 tries give every sequence number a chance once.
  for (int tries = 0; tries < 9999; tries++) {
    int n = nextsequence();
    if (n < 0) return false;
    std::string work = spoolpath(workjobname(system, grade, n), system);
    std::string data = spoolpath(jobname('D', node, grade, n), system);
    if (work.empty() || data.empty()) return false;
    struct stat st;
    // A number is free only when neither the work file nor the data file exists.
    if (lstat(work.c_str(), &st) != 0 && lstat(data.c_str(), &st) != 0) {
      *seq = n;
      return true;
    }
  }
  std::fprintf(stderr, "no free sequence number in the spool\n");
  return false;
}

bool freesequences(const std::string &system, const std::string &node, char grade, int count,
                   std::vector<int> *seqs) {
  seqs->clear();
  if (count < 1) return true;
  // A shared directory gets no block, so every number goes through freesequence and its
  // name-length check.
  std::vector<int> block = sharingworkdir(system).empty() ? nextsequences(count) : std::vector<int>();
  for (int n : block) {
    std::string work = spoolpath(workjobname(system, grade, n), system);
    std::string data = spoolpath(jobname('D', node, grade, n), system);
    struct stat st;
    if (work.empty() || data.empty()) return false;
    // At the first taken name the rest of the block is dropped; numbers already accepted stay.
    if (lstat(work.c_str(), &st) == 0 || lstat(data.c_str(), &st) == 0) break;  // one taken: one by one
    seqs->push_back(n);
  }
  // Whatever the block did not supply is taken one number at a time.
  while (static_cast<int>(seqs->size()) < count) {
    int n = 0;
    if (!freesequence(system, node, grade, &n)) return false;
    seqs->push_back(n);
  }
  return true;
}

int startworkfile(const std::string &lines, std::string *tmpname) {
  *tmpname = spooltemplate("work");
  // mkostemp replaces the template's placeholder in place, so *tmpname ends up as the real name of
  // the file.
  int fd = mkostemp(&(*tmpname)[0], O_CLOEXEC);
  if (fd < 0) {
    complain("cannot create", "a work file");
    return -1;
  }
  givetospoolowner(fd);
  if (fchmod(fd, 0600) != 0 || !writeall(fd, lines.data(), lines.size())) {
    complain("cannot write", *tmpname);
    close(fd);
    unlink(tmpname->c_str());
    return -1;
  }
  return fd;
}

bool placeworkfile(const std::string &tmpname, const std::string &jobid, const std::string &system) {
  std::string dest = spoolpath(jobid, system);
  size_t slash = dest.rfind('/');
  std::string dir = slash == std::string::npos ? "" : dest.substr(0, slash);
  // The destination's directories are made before the link, which fails without them.
  bool ok = !dest.empty() && makeprivatedirs(dir);
  // link() never replaces an existing work file.
  bool linked = ok && link(tmpname.c_str(), dest.c_str()) == 0;
  if (!linked) {
    ok = false;
    complain("cannot write", dest.empty() ? jobid : dest);
  }
  // The job exists only once its name is on disk: a failed sync means it
  // was not queued.
  if (linked && !syncdirectory(dir)) {
    // An unsynced entry is removed, so a failed call leaves no job behind.
    unlink(dest.c_str());
    ok = false;
  }
  // The temporary name goes in every case; after a successful link the data stays under dest.
  unlink(tmpname.c_str());
  return ok;
}

bool writeworkfile(const std::string &jobid, const std::string &system, const std::string &lines) {
  // An unmappable job id fails before any temporary file is written.
  if (spoolpath(jobid, system).empty()) return false;
  std::string tmp;
  int fd = startworkfile(lines, &tmp);
  if (fd < 0) return false;
  // The contents are flushed before the link, so the final name never shows an empty or partial
  // file.
  bool ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    complain("cannot write", tmp);
    unlink(tmp.c_str());
    return false;
  }
  return placeworkfile(tmp, jobid, system);
}
