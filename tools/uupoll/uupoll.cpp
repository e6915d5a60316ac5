// uupoll: queue a poll of neighbours (a call even when no work waits).
//
//   uupoll NAME...     mark each neighbour for the next uucico -s any
//   uupoll -h|--help, --version
//
// The mark is spooldir/.poll/NAME (support/pollmark.h); uucico removes it
// once a call with the neighbour has ended well.  Each poll queued is
// logged in uucico.log.  Run by the spool owner, as uucico is.  The
// configuration is VELKSYSRC, or the built-in path when it is not set.
// Exit status 0 when every poll was queued, 1 otherwise (with a message).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/config.h"
#include "support/files.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/pollmark.h"
#include "support/product.h"
#include "support/settings.h"
#include "support/toolinfo.h"

#ifndef VELK_CONFIG_FILE
#define VELK_CONFIG_FILE "/usr/local/etc/velkpost/config"
#endif

namespace {
const char USAGE[] =
    "usage: uupoll NAME...     queue a call of each neighbour (even without work)\n"
    "       uupoll -h|--help, --version\n"
    "uucico -s any makes the call; uustat shows the poll until it has taken place.\n";

void openspoollog() {
  int fd = open("uucico.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) close(fd);
    return;
  }
  uselogfile(f);
  logstate.debuglevel = 1;
  logstate.echo = false;
}

// The neighbour's name as the systems file writes it, or "" (with a
// message) when the name is no neighbour.
std::string neighbour(const char *name) {
  HostEntry *h = name[0] == '*' ? BADHOST : findhost(name);
  if (h == BADHOST || pollpath(h->name).empty()) {
    std::fprintf(stderr, "uupoll: \"%s\" is not a neighbour of the systems file\n", name);
    return "";
  }
  return h->name;
}
}  // namespace

int main(int argc, char **argv) {
  umask(077);
  std::vector<const char *> names;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("uupoll (%s) %s\n", PRODUCT_NAME, PRODUCT_VERSION);
      return 0;
    }
    if (a == "--") continue;
    if (a.empty() || a[0] == '-') {
      std::fputs(USAGE, stderr);
      return 1;
    }
    names.push_back(argv[i]);
  }
  if (names.empty()) {
    std::fputs(USAGE, stderr);
    return 1;
  }
  defaultconfig(VELK_CONFIG_FILE);
  if (!loadconfig(0x20)) return 1;
  logstate.debuglevel = 0;
  if (!settings.spooldir || enterdir(settings.spooldir->c_str()) != 0) {
    std::fprintf(stderr, "uupoll: cannot enter the spool directory %s\n", settext(settings.spooldir));
    return 1;
  }
  openspoollog();
  int status = 0;
  for (const char *n : names) {
    std::string name = neighbour(n);
    if (name.empty()) {
      status = 1;
    } else if (!queuepoll(name)) {
      std::fprintf(stderr, "uupoll: cannot queue a poll of %s: %s\n", name.c_str(), std::strerror(errno));
      status = 1;
    } else {
      logmsg(0, "uupoll: poll of %s queued", name.c_str());
    }
  }
  return status;
}
