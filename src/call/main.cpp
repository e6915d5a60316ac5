// Program entry of uucico.
#include <cstdlib>
#include <ctime>

#include "call/dcp.h"
#include "support/banner.h"
#include "support/breaksig.h"
#include "support/config.h"
#include "support/files.h"
#include "support/logging.h"

namespace {
// Exit handler: back to the directory the program started in.
void restoredir() {
  while (dirdepth() > 0) PopDir();
}
}  // namespace

int main(int argc, char **argv) {
  showbanner(argv);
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
