/*
 * Routes each message either to the console or to the open log file, using one global LogState
 * that holds the stream, the levels, the echo flag and the memory used to fold repeated lines.
 * logmsg drops messages by level and formats the rest through logformat. It then folds a line
 * equal to the last one into a counter, or else writes any pending count through logrepeats before
 * logline writes the prefix and the text. consolewrite writes to stderr or, when stderr is the
 * connection, to syslog. The failure exits log through logmsg and then end the process.
 */
#include "support/logging.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "support/dates.h"
#include "support/logformat.h"
#include "support/settings.h"

LogState logstate;

void resetlogging() { logstate = LogState(); }

namespace {
// Once syslogconsole is set, every console message goes to syslog, and openlog is called only on
// the first one, guarded by syslogopen.
void consolewrite(const char *fmt, va_list ap) {
  std::string text = logformat(fmt, ap);
  if (logstate.syslogconsole) {
    if (!logstate.syslogopen) openlog("uucico", LOG_PID, LOG_UUCP);
    logstate.syslogopen = true;
    syslog(LOG_NOTICE, "%s", text.c_str());
    return;
  }
  fprintf(stderr, "%s\n", text.c_str());
}
}  // namespace

void consolemsg(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  consolewrite(fmt, ap);
  va_end(ap);
}

// Descriptors 0 and 2 count as one file only when their device and inode both match, as with an
// inetd socket on both; a failed fstat means not a connection.
bool consoleisconnection(bool passive) {
  struct stat in, err;
  if (fstat(0, &in) != 0 || fstat(2, &err) != 0) return false;
  if (in.st_dev != err.st_dev || in.st_ino != err.st_ino) return false;
  if (S_ISSOCK(in.st_mode)) return true;
  return passive && isatty(0);
}

void uselogfile(FILE *f) {
  logstate.stream = f;
  logstate.fullprefix = !bflag(OPT_SHORTLOG);
}

void logneighbour(const char *name) { logstate.neighbour = shownneighbour(name); }

// Each byte outside 0x21..0x7e, and each of '[', ']' and backslash, becomes '?', and copying stops
// at 32 characters; a null name gives "". For example, "be ta]" becomes "be?ta?".
std::string shownneighbour(const char *name) {
  std::string shown;
  for (const char *p = name ? name : ""; *p != '\0' && shown.size() < 32; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    bool plain = c > ' ' && c < 0x7f && c != '[' && c != ']' && c != '\\';
    shown += plain ? static_cast<char>(c) : '?';
  }
  return shown;
}

std::string fullprefix(long long when, long pid, const std::string &neighbour, int level) {
  time_t t = static_cast<time_t>(when);
  struct tm tm {};
  char date[32] = "0000-00-00 00:00:00";
  // If localtime_r fails, the all-zero date text is kept so the prefix keeps its shape; pid 4123,
  // neighbour "beta" and level 0 give "... [4123 beta] (0) ".
  if (localtime_r(&t, &tm) != nullptr) strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  std::string p = date;
  p += " [" + std::to_string(pid);
  if (!neighbour.empty()) p += " " + neighbour;
  p += "] (" + std::to_string(level) + ") ";
  return p;
}

namespace {
// Write one finished line to the open log with its prefix (and echo).
void logline(int level, const char *text) {
  FILE *out = logstate.stream;
  // The echo goes to stderr before the log write, and it is never made when stderr is the caller's
  // connection.
  if ((logstate.echo || logstate.debuglevel > 1) && !logstate.syslogconsole) {
    if (logstate.beforeecho) logstate.beforeecho();
    fprintf(stderr, "%s\n", text);
  }
  if (logstate.fullprefix)
    fputs(fullprefix(time(nullptr), static_cast<long>(getpid()), logstate.neighbour, level).c_str(), out);
  else if (logstate.debuglevel > 1)
    fprintf(out, "(%d) ", level);
  else
    fprintf(out, "%s ", shortdate(static_cast<int32_t>(time(nullptr)), nullptr));
  // The text is skipped when writing the prefix already set the stream's error flag.
  if (!ferror(out)) fprintf(out, "%s\n", text);
  // Only low levels are flushed: at debug level 5, levels 0 to 2 flush (2*2 < 5), and level 3 does
  // not.
  if (level * 2 < logstate.debuglevel) fflush(out);
  // Any stream error ends the program with status 3 through _Exit, which runs no exit handlers.
  if (ferror(out)) {
    int e = errno;
    consolemsg("uucico.log: %s", strerror(e));
    consolemsg("Abnormal program termination");
    _Exit(3);
  }
}
}  // namespace

void logrepeats() {
  // With no log stream the pending count is dropped; otherwise it is cleared before writing, so it
  // is written only once.
  if (logstate.repeats == 0 || logstate.stream == nullptr) {
    logstate.repeats = 0;
    return;
  }
  char text[64];
  snprintf(text, sizeof text, "last message repeated %ld times", logstate.repeats);
  logstate.repeats = 0;
  logline(logstate.lastlevel, text);
}

void logmsg(int level, const char *fmt, ...) {
  if (level > logstate.debuglevel) return;
  va_list ap;
  if (logstate.stream == nullptr) {
    va_start(ap, fmt);
    consolewrite(fmt, ap);
    va_end(ap);
    return;
  }
  // Texts from outside are escaped: a neighbour's words cannot forge a
  // line or reach an operator's terminal as control sequences.
  va_start(ap, fmt);
  std::string text = logformat(fmt, ap);
  va_end(ap);
  // A line like the one before it is counted, not written: a peer that
  // repeats itself must not fill the log.
  if (level == logstate.lastlevel && logstate.stream == logstate.laststream && text == logstate.last) {
    logstate.repeats++;
    return;
  }
  // The pending count is written with the previous line's level before the new line replaces last,
  // lastlevel and laststream.
  logrepeats();
  logstate.last = text;
  logstate.lastlevel = level;
  logstate.laststream = logstate.stream;
  logline(level, text.c_str());
}

bool logdata(int level) {
  // The smaller of ownlevel (when set) and debuglevel applies: with ownlevel 1 and debuglevel 4,
  // only levels 0 and 1 are allowed.
  int own = logstate.ownlevel >= 0 ? logstate.ownlevel : logstate.debuglevel;
  return level <= own && level <= logstate.debuglevel;
}

namespace {
// "src/call/dcp.cpp" -> "call\dcp.cpp": the module's folder and name.
std::string modulename(const char *file) {
  // "src/call/dcp.cpp" finds "call" between the last two slashes and gives "call\dcp.cpp"; a name
  // without '/' is returned unchanged.
  std::string f = file ? file : "";
  size_t last = f.rfind('/');
  if (last == std::string::npos) return f;
  size_t prev = last == 0 ? std::string::npos : f.rfind('/', last - 1);
  std::string dir = f.substr(prev == std::string::npos ? 0 : prev + 1,
                             last - (prev == std::string::npos ? 0 : prev + 1));
  return dir + "\\" + f.substr(last + 1);
}
}  // namespace

void fatalexit(int line, const char *file) {
  // Level 0 always passes logmsg's level filter, so the abort line is always written.
  logmsg(0, "Program aborting at line %d in file %s", line, modulename(file).c_str());
  if (!logstate.syslogconsole) fputc('\a', stderr);
  // exit() flushes and closes every stream and runs the exit handlers
  // (which restore the starting directory).
  exit(69);
}

void checkalloc(const void *p, const char *file, int line) {
  if (p != nullptr) return;
  logmsg(0, "Storage allocation failure; possible cause: memory shortage.");
  fatalexit(line, file);
}

void reporterr(int line, const char *file, const char *subject) {
  // errno is read first because modulename and logmsg may change it before strerror runs.
  int e = errno;
  logmsg(0, "File %s(%d) %s: %s", modulename(file).c_str(), line, subject, strerror(e));
}
