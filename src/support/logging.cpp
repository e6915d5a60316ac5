#include "support/logging.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "support/dates.h"

LogState logstate;

void resetlogging() { logstate = LogState(); }

void logmsg(int level, const char *fmt, ...) {
  if (level > logstate.debuglevel) return;
  FILE *out = logstate.stream ? logstate.stream : stdout;
  va_list ap;
  if (out != stdout) {
    if (logstate.echo || logstate.debuglevel > 1) {
      if (logstate.beforeecho) logstate.beforeecho();
      va_start(ap, fmt);
      vfprintf(stderr, fmt, ap);
      va_end(ap);
      fputc('\n', stderr);
    }
    if (logstate.debuglevel > 1)
      fprintf(out, "(%d) ", level);
    else
      fprintf(out, "%s ", shortdate(static_cast<int32_t>(time(nullptr)), nullptr));
  }
  if (!ferror(out)) {
    va_start(ap, fmt);
    vfprintf(out, fmt, ap);
    va_end(ap);
    fputc('\n', out);
  }
  if (level * 2 < logstate.debuglevel) fflush(out);
  if (ferror(out)) {
    int e = errno;
    fprintf(stderr, "uucico.log: %s\n", strerror(e));
    fputs("Abnormal program termination\n", stderr);
    _Exit(3);
  }
}

bool logdata(int level) {
  int own = logstate.ownlevel >= 0 ? logstate.ownlevel : logstate.debuglevel;
  return level <= own && level <= logstate.debuglevel;
}

namespace {
// "src/call/dcp.cpp" -> "call\dcp.cpp": the module's folder and name.
std::string modulename(const char *file) {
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
  logmsg(0, "Program aborting at line %d in file %s", line, modulename(file).c_str());
  fputc('\a', stderr);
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
  int e = errno;
  logmsg(0, "File %s(%d) %s: %s", modulename(file).c_str(), line, subject, strerror(e));
}
