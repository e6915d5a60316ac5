// Link state of the "g" protocol, opening and closing the link, and its
// statistics.
#include <cstdio>
#include <ctime>

#include "connect/currentcall.h"
#include "connect/modem.h"
#include "line/serial.h"
#include "proto/glink.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"

GLink glink;

void resetglink() {
  glink = GLink();
  resetgscan();
}

long gprogresslimit() {
  long limit = static_cast<long>(settings.packettimeout) * settings.maximumerrors;
  return limit > 0 ? limit : 1;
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
  // A window of 0 would never let a packet out; it is taken as 1.
  glink.window = offered < 1 ? 1 : offered;
  if (glink.window > glink.ownwindow) glink.window = glink.ownwindow;
  glink.recvmark = glink.window - 1;
}

// What the start-up has seen so far.
struct OpenState {
  int initas = 0, initbs = 0;
  time_t deadline = 0;  // no link by then: give up
};

// One start-up packet.  Two kinds of peer share the wire: one answers our
// INITA with INITB, INITB with INITC; the other answers each INIT packet
// with the same one, and while it waits for an INITA it throws away what
// it receives and sends its INITA again.  The first INITA is answered with
// INITB; a second one means the peer is still waiting for our INITA (it
// lost ours, or it wants one back), so it gets INITA and INITB.  Every
// repeat counts as an error, so a peer that never sends INITC ends the
// start-up at the error limit.  True when the link is open.
bool openstep(OpenState &o, int kind, int yyy) {
  switch (kind) {
    case GINITA:
      logmsg(5, "**got INITA");
      takeinita(yyy);
      if (o.initas++ > 0) {
        glink.errors++;
        gwpack(GINITA, 0, 0, 0, nullptr);
      }
      gwpack(GINITB, 1, 0, 0, nullptr);
      return false;
    case GINITB:
      logmsg(5, "**got INITB");
      if (o.initbs++ > 0) glink.errors++;
      gwpack(GINITC, glink.window, 0, 0, nullptr);
      return false;
    case GINITC:
      logmsg(5, "**got INITC");
      return true;
    default:
      glink.errors++;
      glink.stats.invalidtypes++;
      logmsg(5, "**got SCREW UP");
      gwpack(GINITA, 0, 0, 0, nullptr);
      return false;
  }
}

void openfailed(const char *why) {
  currentcall.callstats.errors += glink.errors;
  glink.errors = 0;
  logmsg(0, "gopenpk: %s, %ld total errors", why, static_cast<long>(currentcall.callstats.errors));
}
}  // namespace

int gopenpk() {
  blocksize = GPKTSIZE;
  freshlink();
  // The first open fixes the port re-initialisation interval for the run.
  if (settings.porttimeout == 0)
    settings.porttimeout = static_cast<int16_t>(2 * settings.packettimeout - 1);
  OpenState o;
  o.deadline = time(nullptr) + gprogresslimit();
  gwpack(GINITA, 0, 0, 0, nullptr);
  for (;;) {
    if (glink.errors >= settings.maximumerrors) {
      char why[80];
      std::snprintf(why, sizeof why, "Consecutive error limit of %ld exceeded",
                    static_cast<long>(settings.maximumerrors));
      openfailed(why);
      return -1;
    }
    if (time(nullptr) >= o.deadline) {
      openfailed("No link after the time allowed for it");
      return -1;
    }
    unsigned char data[GPKTSIZE + 1];
    int yyy = 0, xxx = 0, len = 0;
    int kind = grpack(&yyy, &xxx, &len, data, settings.packettimeout);
    if (kind == GTIMEOUT && linegonenote(1, "gopenpk")) return -1;
    if (openstep(o, kind, yyy)) {
      glink.errors = 0;
      glink.nakhold = 0;
      return 0;
    }
  }
}

int gclosepk() {
  // Some peers drop the line as soon as the conversation has ended, without
  // closing the link: then there is nobody to wait for.
  glink.closingdown = true;
  for (int i = 0; i < GCLOSETRIES && !linegonenote(4, "gclosepk"); i++) {
    gwpack(GCLOSE, 0, 0, 0, nullptr);
    if (gmachine(settings.packettimeout) == 1) break;
  }
  glink.closingdown = false;
  gstats();
  return 0;
}

int gfilepkt() { return 0; }
