// Reading the permissions file.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "security/security.h"
#include "support/files.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {

constexpr size_t LOGICAL_LINE_SIZE = 2048;  // text, line feed and terminator

enum LineResult { LINE_READ, LINE_END, LINE_OVERFLOW, LINE_ERROR };

// Read one physical line onto buf[used...], at most limit characters in all.
// Sets gotlf when it ended with a line feed (which is not stored) and drops
// a carriage return before it.
LineResult physicalline(FILE *f, char *buf, size_t &used, size_t limit, bool &gotlf) {
  gotlf = false;
  const size_t begin = used;  // a CR before that belongs to the line before
  int c;
  while ((c = getc(f)) != EOF) {
    if (c == '\n') {
      gotlf = true;
      break;
    }
    if (used == limit) return LINE_OVERFLOW;
    buf[used++] = static_cast<char>(c);
  }
  if (ferror(f)) return LINE_ERROR;
  if (used > begin && buf[used - 1] == '\r' && (gotlf || c == EOF)) used--;
  return LINE_READ;
}

// Read one logical line: physical lines ending in "\" are joined with the
// next one (the backslash goes); comment lines ("#" in the first column)
// and empty lines are skipped, also inside a continued entry.  The text
// without its line feed goes into buf (LOGICAL_LINE_SIZE bytes).  An entry
// continued on the last line of the file ends with the file.
LineResult logicalline(FILE *f, char *buf) {
  const size_t limit = LOGICAL_LINE_SIZE - 2;
  size_t used = 0;
  buf[0] = '\0';
  for (;;) {
    size_t start = used;
    bool gotlf;
    LineResult r = physicalline(f, buf, used, limit, gotlf);
    if (r != LINE_READ) return r;
    bool atend = !gotlf;
    if (used == start || buf[start] == '#') {
      used = start;
    } else if (buf[used - 1] == '\\') {
      used--;
    } else {
      buf[used] = '\0';
      return LINE_READ;
    }
    if (atend) {
      buf[used] = '\0';
      return used > 0 ? LINE_READ : LINE_END;
    }
  }
}

// The local system's own entry, which allows everything.
void securelocalhost() {
  const char *nodename = settext(settings.nodename);
  HostEntry *self = *nodename != '\0' ? checkname(nodename) : BADHOST;
  if (self == BADHOST) {
    logmsg(0, "LoadSecurity: local system \"%s\" is not in the host table", nodename);
    FATALEXIT();
  }
  securitystate.entries.push_back(std::make_unique<SecurityEntry>());
  SecurityEntry *entry = securitystate.entries.back().get();
  entry->local = true;
  // Jobs this system's own users queue for it (uux with no neighbour) run
  // the commands every neighbour may run by default.
  entry->commands = {"rmail", "rnews"};
  self->security = entry;
}

}  // namespace

int LoadSecurity() {
  std::string path = joinpath(settext(settings.confdir), "permissn");
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) {
    REPORTERR(path.c_str());
    return 0;
  }
  securitystate.defaultdrive.clear();  // no drive letters on this system

  std::unique_ptr<char[]> buf(new char[LOGICAL_LINE_SIZE]);
  for (;;) {
    LineResult r = logicalline(f, buf.get());
    if (r == LINE_OVERFLOW) {
      logmsg(0, "LoadSecurity: buffer overflow while reading %s", path.c_str());
      fclose(f);
      return 0;
    }
    if (r == LINE_ERROR) {
      REPORTERR(path.c_str());
      clearerr(f);
      fclose(f);
      return 0;
    }
    logmsg(10, "Buffer is \"%s\"", buf.get());
    if (r == LINE_END) break;
    if (InitEntry(buf.get(), path.c_str()) == 0) {
      fclose(f);
      return 0;
    }
  }
  fclose(f);
  securelocalhost();
  return 1;
}
