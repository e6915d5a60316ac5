// Program entry of uucico.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "call/dcp.h"
#include "support/banner.h"
#include "support/breaksig.h"
#include "support/config.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/toolinfo.h"

#ifndef VELK_CONFIG_FILE
#define VELK_CONFIG_FILE "/usr/local/etc/velkpost/config"
#endif

namespace {
// Exit handler: back to the directory the program started in.
void restoredir() {
  while (dirdepth() > 0) PopDir();
}

// Whether the command line holds -w (the caller is already connected on
// standard input); read before the options are scanned, so that nothing
// said while the configuration loads can reach the caller.
bool passiveoption(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-' || a[1] == '\0') return false;
    if (a[1] == '-' && a[2] == '\0') return false;
    for (const char *p = a + 1; *p != '\0'; p++) {
      if (*p == 'w') return true;
      if (std::strchr("rsuxz", *p) != nullptr) {
        if (p[1] == '\0') i++;  // the value is the next word
        break;
      }
    }
  }
  return false;
}
}  // namespace

int main(int argc, char **argv) {
  if (toolinfo(argc, argv,
               "usage: uucico [-s sys] [-r 1|0] [-x debug] [-u time] [-n] [-f] [-q] [-w user] [-z bps]\n"
               "uucico(8) describes the options; uucico -? prints this text as a usage error.\n"))
    return 0;
  defaultconfig(VELK_CONFIG_FILE);
  logstate.syslogconsole = consoleisconnection(passiveoption(argc, argv));
  if (!logstate.syslogconsole) showbanner(argv);
  // The usage text needs no configuration.
  if (int status = usageerror(argc, argv)) std::exit(status);
  if (!loadconfig(B_UUCICO)) FATALEXIT();
  installbreak(c_break);
  logmsg(3, "main: Control C handler set");
  // Without TZ the C library takes the system's zone (/etc/localtime).
  if (std::getenv("TZ") == nullptr) logmsg(3, "main: TZ not set: the system's local time zone applies");
  tzset();
  PushDir(settext(settings.spooldir));
  std::atexit(restoredir);
  std::exit(dcpmain(argc, argv));
}
