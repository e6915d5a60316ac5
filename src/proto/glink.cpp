// Link state of the "g" protocol, opening and closing the link, and its
// statistics.
#include <ctime>

#include "connect/currentcall.h"
#include "connect/modem.h"
#include "proto/glink.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"

GLink glink;

void resetglink() {
  glink = GLink();
  resetgscan();
}

bool goutstanding(int y) {
  int lo = glink.lower, next = glink.nextsend;
  return (lo <= y && y < next) || (next < lo && lo <= y) || (y < next && next < lo);
}

void gstats() {
  CallStats &cs = currentcall.callstats;
  cs.errors += glink.errors;
  glink.errors = 0;
  const GLinkStats &s = glink.stats;
  if (cs.errors == 0 && s.resyncs == 0 && s.badheaders == 0) return;
  logmsg(0, "%d time outs, %d port reinits, %d out of seq pkts, %d NAKs rec, %d NAKs sent",
         s.timeouts, s.portreinits, s.outofseq, s.naksrec, s.nakssent);
  logmsg(0, "%d invalid pkt types, %d re-syncs, %d bad pkt hdrs, %d pkts resent",
         s.invalidtypes, s.resyncs, s.badheaders, s.resent);
}

namespace {
int chooseownwindow() {
  int w = modemwindow(GMAXWINDOW);
  return w >= 1 && w <= GMAXWINDOW ? w : GMAXWINDOW;
}

// A link starts as the first one of the run: nothing of a previous link
// (its progress and activity times, bytes left half-scanned) carries over.
void freshlink() {
  glink = GLink();
  resetgscan();
  glink.ownwindow = chooseownwindow();
  glink.window = glink.ownwindow;
  glink.recvmark = glink.window - 1;
}

void takeinita(int offered) {
  logmsg(5, "**got INITA");
  // A window of 0 would never let a packet out; it is taken as 1.
  glink.window = offered < 1 ? 1 : offered;
  if (glink.window > glink.ownwindow) glink.window = glink.ownwindow;
  glink.recvmark = glink.window - 1;
  gwpack(GINITB, 1, 0, 0, nullptr);
}
}  // namespace

int gopenpk() {
  blocksize = GPKTSIZE;
  freshlink();
  // The first open fixes the port re-initialisation interval for the run.
  if (settings.porttimeout == 0)
    settings.porttimeout = static_cast<int16_t>(2 * settings.packettimeout - 1);
  gwpack(GINITA, 0, 0, 0, nullptr);
  for (;;) {
    if (glink.errors >= settings.maximumerrors) {
      currentcall.callstats.errors += glink.errors;
      glink.errors = 0;
      logmsg(0, "gopenpk: Consecutive error limit of %ld exceeded, %ld total errors",
             static_cast<long>(settings.maximumerrors), static_cast<long>(currentcall.callstats.errors));
      return -1;
    }
    unsigned char data[GPKTSIZE + 1];
    int yyy = 0, xxx = 0, len = 0;
    switch (grpack(&yyy, &xxx, &len, data, settings.packettimeout)) {
      case GINITA:
        takeinita(yyy);
        break;
      case GINITB:
        logmsg(5, "**got INITB");
        gwpack(GINITC, glink.window, 0, 0, nullptr);
        break;
      case GINITC:
        logmsg(5, "**got INITC");
        glink.errors = 0;
        glink.nakhold = 0;
        return 0;
      default:
        glink.errors++;
        glink.stats.invalidtypes++;
        logmsg(5, "**got SCREW UP");
        gwpack(GINITA, 0, 0, 0, nullptr);
        break;
    }
  }
}

int gclosepk() {
  for (int i = 0; i < GCLOSETRIES; i++) {
    gwpack(GCLOSE, 0, 0, 0, nullptr);
    if (gmachine(settings.packettimeout) == 1) break;
  }
  gstats();
  return 0;
}

int gfilepkt() { return 0; }
