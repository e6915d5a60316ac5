/*
 * Queues uucico work in the spool directory, which must be the working directory. A send copies
 * each local file to a data file, and then each kind of request writes its work lines to a
 * temporary file that is renamed into the work file's place. Sequence numbers come from
 * nextsequence under a lock of SEQF, and freesequence skips numbers whose work or data name
 * already exists. Data files are stored under the name mapped gives, while the work line records
 * the canonical name. On a failure the data files copied so far are removed, and the printed job
 * id is the work file's path.
 */
#include "queue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/import.h"
#include "support/settings.h"

namespace {
// Reports strerror(errno), so it must be called before any other call can change errno.
void complain(const std::string &what, const std::string &name) {
  std::fprintf(stderr, "uuqueue: %s %s: %s\n", what.c_str(), name.c_str(), std::strerror(errno));
}

// The spool name, mapped to where the transfer program will look for it.
std::string mapped(const std::string &canonical, const std::string &system) {
  // importpath fills this 80-byte buffer; an empty string is returned when it could not map the
  // name.
  char local[80];
  if (!importpath(local, canonical.c_str(), system.c_str())) return "";
  return local;
}

std::string seqname(const char *kind, const std::string &who, char grade, int seq) {
  char buf[64];
  // %.8s keeps at most eight characters of who: kind C, who beta, grade A and sequence 42 give
  // C.betaA0042.
  std::snprintf(buf, sizeof buf, "%s.%.8s%c%04d", kind, who.c_str(), grade, seq);
  return buf;
}

bool writeall(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    // A write interrupted before writing anything is retried; a zero or failed write ends the copy
    // as an error.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copy source to dest (created, flushed to disk).
bool copyfile(const std::string &source, const std::string &dest) {
  int in = open(source.c_str(), O_RDONLY);
  if (in < 0) {
    complain("cannot read", source);
    return false;
  }
  FILE *probe = safeopen(dest.c_str(), "wb", "b");  // creates the directories
  if (probe == nullptr) {
    complain("cannot create", dest);
    close(in);
    return false;
  }
  int out = fileno(probe);
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      complain("cannot read", source);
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
  // The data is forced to disk before the work file that names it can exist.
  if (ok && fsync(out) != 0) {
    complain("cannot write", dest);
    ok = false;
  }
  close(in);
  if (fclose(probe) != 0 && ok) {
    complain("cannot write", dest);
    ok = false;
  }
  // A failed copy leaves no partial data file behind.
  if (!ok) unlink(dest.c_str());
  return ok;
}

// Write the work file's lines under a temporary name, then rename it into
// place (creating its directory).
bool writework(const std::string &lines, const std::string &dest) {
  // The template is relative, so the temporary is created in the working directory, the spool.
  char tmp[] = "uuqueue.XXXXXX";
  int fd = mkstemp(tmp);
  if (fd < 0) {
    complain("cannot create", "work file");
    return false;
  }
  bool ok = writeall(fd, lines.data(), lines.size()) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    complain("cannot write", dest);
    unlink(tmp);
    return false;
  }
  // The directory part of dest is created if missing; the result is not checked, so a failure
  // shows up only at the rename.
  std::string dir = dest.substr(0, dest.rfind('/'));
  makedirs(dir.c_str());
  if (rename(tmp, dest.c_str()) != 0) {
    complain("cannot create", dest);
    unlink(tmp);
    return false;
  }
  return true;
}

}  // namespace

int nextsequence() {
  int fd = open("SEQF", O_RDWR | O_CREAT, 0644);
  // Concurrent queuers are serialised here, so each one gets a different number.
  if (fd < 0 || flock(fd, LOCK_EX) != 0) {
    complain("cannot lock", "SEQF");
    if (fd >= 0) close(fd);
    return -1;
  }
  char buf[16] = "";
  // Reads up to 15 bytes and writes back the next number: 0042 gives 43, stored as 0043 and a
  // newline; an empty or new file gives 1, and 9999 or a negative value wraps to 1.
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  int seq = n > 0 ? std::atoi(buf) : 0;
  seq = seq >= 9999 || seq < 0 ? 1 : seq + 1;
  int len = std::snprintf(buf, sizeof buf, "%04d\n", seq);
  bool ok = ftruncate(fd, 0) == 0 && pwrite(fd, buf, static_cast<size_t>(len), 0) == len;
  close(fd);  // releases the lock
  if (!ok) {
    complain("cannot write", "SEQF");
    return -1;
  }
  return seq;
}

namespace {
// A sequence number whose work and data names are both free.
int freesequence(const QueueRequest &req, const std::string &node, std::string *cname) {
  // Each try consumes a number, so 9999 tries can pass through every number; the work name is
  // built from the system, the data name from this node.
  for (int tries = 0; tries < 9999; tries++) {
    int seq = nextsequence();
    if (seq < 0) return -1;
    *cname = mapped(seqname("C", req.system, req.grade, seq), req.system);
    std::string dname = mapped(seqname("D", node, req.grade, seq), req.system);
    if (access(cname->c_str(), F_OK) != 0 && access(dname.c_str(), F_OK) != 0) return seq;
  }
  std::fprintf(stderr, "uuqueue: no free sequence number in the spool\n");
  return -1;
}
}  // namespace

int queuesend(const QueueRequest &req) {
  std::string node = settext(settings.nodename);
  std::string cname, lines;
  std::vector<std::string> datafiles;
  const char *opts = req.makedirs ? "-d" : "-";
  for (const std::string &file : req.files) {
    // Each file takes its own number, and cname is overwritten each time, so the work file carries
    // the last file's number.
    int seq = freesequence(req, node, &cname);
    if (seq < 0) return 1;
    std::string dcanon = seqname("D", node, req.grade, seq);
    std::string dname = mapped(dcanon, req.system);
    if (!copyfile(file, dname)) {
      for (const std::string &d : datafiles) unlink(d.c_str());
      return 1;
    }
    datafiles.push_back(dname);
    // The work line records the canonical data name, not the mapped path the copy went to.
    lines += "S " + file + " " + req.destination + " " + req.user + " " + opts + " " + dcanon + "\n";
  }
  // The work file is written only after every data file is on disk; if writing it fails, the
  // copies are removed.
  if (!writework(lines, cname)) {
    for (const std::string &d : datafiles) unlink(d.c_str());
    return 1;
  }
  std::printf("%s\n", cname.c_str());
  return 0;
}

int queuereceive(const QueueRequest &req) {
  std::string cname;
  // A receive has no data file to copy; it only reserves a free work name.
  if (freesequence(req, settext(settings.nodename), &cname) < 0) return 1;
  const char *opts = req.makedirs ? "-d" : "-";
  std::string line = "R " + req.remotefile + " " + req.localdest + " " + req.user + " " + opts + " D.0\n";
  if (!writework(line, cname)) return 1;
  std::printf("%s\n", cname.c_str());
  return 0;
}
