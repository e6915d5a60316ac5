// uulog: the log or the transfer log of the spool, filtered, and followed.
//
//   uulog [-t] [-s SYSTEM] [-u USER] [-j JOB] [-n LINES] [-f]
//   uulog -h|--help, --version
//
//   (none)     uucico.log, whole
//   -t         the transfer log "syslog" instead
//   -s SYSTEM  the lines of calls with SYSTEM: in uucico.log those whose
//              prefix names it ("[4123 beta]"), in the transfer log those
//              whose neighbour it is
//   -u USER    the transfer log's lines of USER's files (implies -t: the
//              lines of uucico.log do not name users)
//   -j JOB     the lines that name the job id, in either log
//   -n LINES   only the last LINES lines that match
//   -f         go on: print matching lines as they are appended, until
//              interrupted; a log renamed away (rotated) is followed into
//              its new file.  The wait is a blocking read of inotify
//              events on the spool directory, never a polling loop.
//
// A line written outside a call (or by another program, or with
// options=shortlog) names no neighbour in its prefix: -s then keeps it when
// it names the system as a word.  Every filter
// given must match.  The configuration is VELKSYSRC, or the built-in path
// when it is not set.  Exit status 0, or 1 with a message (usage, no
// configuration, a log that cannot be read).
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/config.h"
#include "support/getopt.h"
#include "support/logging.h"
#include "support/product.h"
#include "support/settings.h"
#include "support/toolinfo.h"

#ifndef VELK_CONFIG_FILE
#define VELK_CONFIG_FILE "/usr/local/etc/velkpost/config"
#endif

namespace {

const char USAGE[] =
    "usage: uulog [-t] [-s SYSTEM] [-u USER] [-j JOB] [-n LINES] [-f]\n"
    "  uucico.log (-t: the transfer log), only the lines of calls with SYSTEM,\n"
    "  of USER's files (transfer log), naming JOB; the last LINES; -f follows\n"
    "       uulog -h|--help, --version\n";

struct Filter {
  bool transfer = false;  // the transfer log instead of uucico.log
  std::string system;     // as given
  std::string shown;      // as the log prefix shows it
  std::string user, job;
};

// The blank-separated words of a line.
std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> w;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) w.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return w;
}

bool namechar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Whether `text` holds `word` with no name character either side.
bool hasword(const std::string &text, const std::string &word) {
  if (word.empty()) return false;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool before = at > 0 && namechar(text[at - 1]);
    size_t end = at + word.size();
    bool after = end < text.size() && namechar(text[end]);
    if (!before && !after) return true;
  }
  return false;
}

// The neighbour in a long prefix "YYYY-MM-DD hh:mm:ss [PID NAME] ";
// false when the line has no such prefix.
bool prefixneighbour(const std::string &line, std::string *name) {
  if (line.size() < 23 || line[4] != '-' || line[10] != ' ' || line[13] != ':' || line[19] != ' ' ||
      line[20] != '[')
    return false;
  size_t close = line.find(']', 21);
  if (close == std::string::npos) return false;
  std::string inside = line.substr(21, close - 21);
  size_t blank = inside.find(' ');
  *name = blank == std::string::npos ? "" : inside.substr(blank + 1);
  return true;
}

bool logmatches(const Filter &f, const std::string &line) {
  if (!f.system.empty()) {
    // A line written during a call belongs to the call's neighbour; any
    // other (outside a call, another program's, the short form) to the
    // systems it names.
    std::string name;
    if (prefixneighbour(line, &name) && !name.empty()) {
      if (name != f.shown) return false;
    } else if (!hasword(line, f.system)) {
      return false;
    }
  }
  return f.job.empty() || hasword(line, f.job);
}

// A transfer log line: DATE TIME NEIGHBOUR DIR JOB USER ...; the short
// form "node!tofile ..." names no user and its node is the sender.
bool transfermatches(const Filter &f, const std::string &line) {
  std::vector<std::string> w = words(line);
  bool full = w.size() >= 6 && w[0].size() == 10 && w[0][4] == '-';
  if (!f.system.empty()) {
    if (full ? w[2] != f.system : line.compare(0, f.system.size() + 1, f.system + "!") != 0) return false;
  }
  if (!f.user.empty() && (!full || w[5] != f.user)) return false;
  return f.job.empty() || hasword(line, f.job);
}

bool matches(const Filter &f, const std::string &line) {
  return f.transfer ? transfermatches(f, line) : logmatches(f, line);
}

void emit(const std::string &line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// Reads what fd has from its offset on; whole lines go to `out`, a last
// unfinished line stays in `partial` for the next read.
bool readlines(int fd, std::string *partial, std::vector<std::string> *out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    partial->append(buf, static_cast<size_t>(n));
    size_t at = 0, nl;
    while ((nl = partial->find('\n', at)) != std::string::npos) {
      out->push_back(partial->substr(at, nl - at));
      at = nl + 1;
    }
    partial->erase(0, at);
  }
}

int openlog(const std::string &path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }

// Follows the log at `path` (open as fd, read to its end) from the spool
// directory `dir`.  Returns only on an error.
int follow(const Filter &f, const std::string &dir, const std::string &path, int fd, std::string partial) {
  int in = inotify_init1(IN_CLOEXEC);
  if (in < 0 || inotify_add_watch(in, dir.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    std::fprintf(stderr, "uulog: cannot watch %s: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  for (;;) {
    std::vector<std::string> lines;
    if (fd >= 0) {
      struct stat st;
      // A log emptied in place is read again from its start.
      if (fstat(fd, &st) == 0 && lseek(fd, 0, SEEK_CUR) > st.st_size) {
        lseek(fd, 0, SEEK_SET);
        partial.clear();
      }
      readlines(fd, &partial, &lines);
    }
    // The name now stands for another file (the log was rotated, or made):
    // what the old one still had is read above, the new one from its start.
    struct stat now, open_;
    if (stat(path.c_str(), &now) == 0 &&
        (fd < 0 || (fstat(fd, &open_) == 0 && (now.st_ino != open_.st_ino || now.st_dev != open_.st_dev)))) {
      if (fd >= 0) close(fd);
      fd = openlog(path);
      partial.clear();
      if (fd >= 0) readlines(fd, &partial, &lines);
    }
    for (const std::string &l : lines)
      if (matches(f, l)) emit(l);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return 1;
    // Wait, blocked, for the next change in the spool directory.
    char events[4096];
    ssize_t n;
    do n = read(in, events, sizeof events);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      std::fprintf(stderr, "uulog: waiting for %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (toolinfo(argc, argv, USAGE)) return 0;
  Filter f;
  long last = -1;
  bool follows = false;
  velk::resetgetopt();
  int c;
  while ((c = velk::getopt(argc, argv, "ts:u:j:n:fh")) != -1) {
    switch (c) {
      case 't': f.transfer = true; break;
      case 's': f.system = velk::getoptstate.optarg; break;
      case 'u': f.user = velk::getoptstate.optarg; f.transfer = true; break;
      case 'j': f.job = velk::getoptstate.optarg; break;
      case 'n': {
        char *end = nullptr;
        last = std::strtol(velk::getoptstate.optarg, &end, 10);
        if (end == velk::getoptstate.optarg || *end != '\0' || last < 0) {
          std::fprintf(stderr, "uulog: -n wants a number of lines, not \"%s\"\n", velk::getoptstate.optarg);
          return 1;
        }
        break;
      }
      case 'f': follows = true; break;
      case 'h': std::fputs(USAGE, stdout); return 0;
      default: std::fputs(USAGE, stderr); return 1;
    }
  }
  if (velk::getoptstate.optind < argc) {
    std::fputs(USAGE, stderr);
    return 1;
  }
  f.shown = shownneighbour(f.system.c_str());
  if (std::getenv("VELKSYSRC") == nullptr) setenv("VELKSYSRC", VELK_CONFIG_FILE, 1);
  if (!loadconfig(0x20)) return 1;
  logstate.debuglevel = 0;
  std::string dir = settext(settings.spooldir);
  std::string path = dir + (f.transfer ? "/syslog" : "/uucico.log");
  int fd = openlog(path);
  if (fd < 0 && !(follows && errno == ENOENT)) {
    std::fprintf(stderr, "uulog: cannot read %s: %s%s\n", path.c_str(), std::strerror(errno),
                 f.transfer && errno == ENOENT ? " (the transfer log is kept with options=syslog)" : "");
    return 1;
  }
  std::string partial;
  std::vector<std::string> lines;
  if (fd >= 0 && !readlines(fd, &partial, &lines)) {
    std::fprintf(stderr, "uulog: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::deque<const std::string *> shown;
  for (const std::string &l : lines) {
    if (!matches(f, l)) continue;
    shown.push_back(&l);
    if (last >= 0 && static_cast<long>(shown.size()) > last) shown.pop_front();
  }
  for (const std::string *l : shown) emit(*l);
  if (std::fflush(stdout) != 0) return 1;
  if (!follows) return 0;
  return follow(f, dir, path, fd, partial);
}
