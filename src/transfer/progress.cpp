#include "transfer/progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/files.h"
#include "support/logging.h"
#include "support/settings.h"

ProgressState progress;

namespace {
long monotonicms();
}

long (*progressclock)() = monotonicms;

namespace {
constexpr long WRITEMS = 1000;         // the status file at most this often,
constexpr uint64_t WRITEBYTES = 16384;  // when this much moved since;
constexpr long SLOWWRITEMS = 10000;     // else this often
constexpr long LINEMS = 250;            // the terminal line at most this often

pid_t ownerpid = 0;
bool handler = false;

long monotonicms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

long nowms() { return progressclock(); }

std::string hostdir(const char *system) {
  char dir[1024];
  std::snprintf(dir, sizeof dir, "%s/%.8s", settext(settings.spooldir), system);
  return dir;
}

// Line ends and other control characters would break the key=value lines.
std::string clean(const std::string &text) {
  std::string out = text;
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

uint64_t rate(uint64_t bytes, long ms) { return ms > 0 ? bytes * 1000 / static_cast<uint64_t>(ms) : 0; }

// Puts tmp in the place of the status file at once, so a reader never sees
// half of it.  The two names are swapped and the old text, now under tmp,
// is removed: a plain rename over an existing file makes this file system
// write the new file's data out there and then (a fraction of a
// millisecond, more while another process syncs), and the file is written
// twice per file moved.  The first time, or where the swap is not
// supported, a plain rename does it.
bool putinplace(const std::string &tmp, const std::string &path) {
  if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0)
    return unlink(tmp.c_str()) == 0 || errno == ENOENT;
  return rename(tmp.c_str(), path.c_str()) == 0;
}

// A new file that takes the old one's place (see putinplace).
void writefile() {
  ProgressState &p = progress;
  if (p.path.empty()) return;
  std::string tmp = p.path + "." + std::to_string(static_cast<long>(getpid()));
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    logmsg(4, "progress: cannot write %s: %s", tmp.c_str(), std::strerror(errno));
    return;
  }
  bool ok = fchmod(fd, 0600) == 0 && writeall(fd, progresstext(time(nullptr)));
  close(fd);
  if (!ok || !putinplace(tmp, p.path)) unlink(tmp.c_str());
  p.lastwritems = nowms();
  p.writtenbytes = p.bytes;
}

void showline(bool final) {
  ProgressState &p = progress;
  if (!p.terminal || p.file.empty()) return;
  std::string line = progressline(p.file, p.bytes, p.total, nowms() - p.filestartms, p.job);
  std::fprintf(stderr, "\r%-70s%s", line.c_str(), final ? "\n" : "");
  std::fflush(stderr);
  p.lineshown = !final;
  p.lastlinems = nowms();
}

// A log message is about to be echoed: end an unfinished progress line.
void beforeecho() {
  if (!progress.lineshown) return;
  std::fputc('\n', stderr);
  progress.lineshown = false;
}

void atexitremove() {
  if (progress.active && ownerpid == getpid() && !progress.path.empty())
    unlink(progress.path.c_str());
}
}  // namespace

void resetprogress() {
  if (logstate.beforeecho == beforeecho) logstate.beforeecho = nullptr;
  progress = ProgressState();
}

std::string progresstext(time_t now) {
  const ProgressState &p = progress;
  long ms = p.file.empty() ? 0 : nowms() - p.filestartms;
  std::string t;
  t += "system=" + clean(p.system) + "\n";
  t += "pid=" + std::to_string(static_cast<long>(getpid())) + "\n";
  t += std::string("protocol=") + p.protocol + "\n";
  t += std::string("role=") + (p.master ? "master" : "slave") + "\n";
  t += std::string("direction=") + (p.sending ? "send" : "receive") + "\n";
  t += "file=" + clean(p.file) + "\n";
  t += "job=" + clean(p.file.empty() ? std::string() : p.job) + "\n";
  t += "bytes=" + std::to_string(p.bytes) + "\n";
  t += "total=" + std::to_string(p.total) + "\n";
  t += "rate=" + std::to_string(rate(p.bytes, ms)) + "\n";
  t += "started=" + std::to_string(static_cast<long long>(p.started)) + "\n";
  t += "updated=" + std::to_string(static_cast<long long>(now)) + "\n";
  return t;
}

std::string progressline(const std::string &file, uint64_t bytes, uint64_t total, long ms,
                         const std::string &job) {
  size_t slash = file.rfind('/');
  std::string name = clean(slash == std::string::npos ? file : file.substr(slash + 1));
  if (name.size() > 32) name = name.substr(0, 29) + "...";
  uint64_t r = rate(bytes, ms);
  char buf[160];
  if (total == 0) {
    std::snprintf(buf, sizeof buf, "%-32s %12llu bytes  %9llu B/s", name.c_str(),
                  static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(r));
    return job.empty() ? std::string(buf) : clean(job) + " " + buf;
  }
  unsigned pct = static_cast<unsigned>(bytes >= total ? 100 : bytes * 100 / total);
  char left[32] = "--:-- left";
  if (r > 0) {
    uint64_t s = (total > bytes ? total - bytes : 0) / r;
    if (s < 100 * 3600)
      std::snprintf(left, sizeof left, "%llu:%02llu left", static_cast<unsigned long long>(s / 60),
                    static_cast<unsigned long long>(s % 60));
  }
  std::snprintf(buf, sizeof buf, "%-32s %3u%%  %llu of %llu bytes  %9llu B/s  %s", name.c_str(), pct,
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(r), left);
  return job.empty() ? std::string(buf) : clean(job) + " " + buf;
}

bool progressterminal(bool linestdio) { return !linestdio && isatty(STDERR_FILENO); }

void progressbegin(const char *system, char protocol, bool master, bool terminal) {
  ProgressState &p = progress;
  resetprogress();
  p.system = system;
  p.protocol = protocol;
  p.master = master;
  p.sending = master;
  p.started = time(nullptr);
  p.terminal = terminal;
  p.active = true;
  // In the neighbour's directory, which its lock has made; without one
  // (no spool directory, no lock) there is no file.
  struct stat st;
  std::string dir = hostdir(system);
  if (settext(settings.spooldir)[0] != '\0' && stat(dir.c_str(), &st) == 0) p.path = dir + "/progress";
  ownerpid = getpid();
  if (!handler) {
    std::atexit(atexitremove);
    handler = true;
  }
  if (terminal) logstate.beforeecho = beforeecho;
  writefile();
}

void progressrole(bool master) {
  if (!progress.active || progress.master == master) return;
  progress.master = master;
  progress.sending = master;
  writefile();
}

void progressdata(bool sending, const char *file, uint64_t bytes, uint64_t total) {
  ProgressState &p = progress;
  if (!p.active) return;
  bool fresh = p.file != file || p.sending != sending;
  if (fresh) {
    p.file = file;
    p.sending = sending;
    p.filestartms = nowms();
  }
  p.bytes = bytes;
  p.total = total;
  long now = nowms();
  long since = now - p.lastwritems;
  uint64_t moved = bytes >= p.writtenbytes ? bytes - p.writtenbytes : WRITEBYTES;
  if (fresh || since >= SLOWWRITEMS || (since >= WRITEMS && moved >= WRITEBYTES)) writefile();
  if (now - p.lastlinems >= LINEMS) showline(false);
}

void progressjob(const std::string &job) { progress.job = job; }

void progressfiledone(bool ok) {
  ProgressState &p = progress;
  if (!p.active || p.file.empty()) return;
  if (ok && p.total > 0) p.bytes = p.total;
  showline(true);
  p.file.clear();
  p.job.clear();
  p.bytes = p.total = 0;
  p.sending = p.master;
  writefile();
}

void progressend() {
  ProgressState &p = progress;
  if (!p.active) return;
  if (p.lineshown) beforeecho();
  if (!p.path.empty()) unlink(p.path.c_str());
  resetprogress();
}
