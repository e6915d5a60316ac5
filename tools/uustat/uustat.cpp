// uustat: show the long-term call statistics of every neighbour, as kept
// in the host status file of the spool directory (VELKSYSRC names the
// configuration).
#include <cstdio>

#include "support/config.h"
#include "support/dates.h"
#include "support/files.h"
#include "support/hostable.h"
#include "support/hostatus.h"
#include "support/logging.h"
#include "support/settings.h"

int main() {
  if (!loadconfig(0x20)) return 1;
  logstate.debuglevel = 0;
  if (!settings.spooldir || enterdir(settings.spooldir->c_str()) != 0) {
    std::fprintf(stderr, "uustat: cannot enter the spool directory %s\n", settext(settings.spooldir));
    return 1;
  }
  HostStatus();
  std::printf("Statistics since %s\n", shortdate(hoststatus.statusstart, nullptr));
  std::printf("%-10s %5s %-11s %6s %6s %10s %10s %7s %6s %s\n", "host", "calls", "connected", "sent",
              "recv", "bytes out", "bytes in", "packets", "errors", "status");
  for (HostEntry *h = walkhosts(1, HOST_KNOWN - 1); h != BADHOST; h = walkhosts(0, HOST_KNOWN - 1)) {
    if (!h->stats) continue;
    const CallStats &s = *h->stats;
    char when[12];
    std::printf("%-10s %5d %-11s %6d %6d %10d %10d %7d %6d %d\n", h->name.c_str(), s.calls,
                shortdate(s.connected, when), s.filessent, s.filesrecv, s.bytessent, s.bytesrecv, s.packets,
                s.errors, static_cast<int>(h->status));
  }
  return 0;
}
