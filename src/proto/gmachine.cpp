// gmachine: read one packet and act on it, pass after pass, until an event
// the caller can use (a packet delivered, packets acknowledged, a time-out)
// or the end of the link.
#include <cstring>
#include <ctime>

#include "connect/currentcall.h"
#include "line/serial.h"
#include "proto/glink.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {
// The packet handlers only set these flags; gmachine acts on them after each packet, resending on
// resend, sending RJ on nak, and on done leaving the loop, returning 1 instead of -1 when closing
// is set.
struct Pass {
  bool done = false, closing = false, insequence = true;  // live for one call
  bool gone = false;                                      // the line is gone
  bool resend = false, nak = false;                       // live for one pass
  time_t now = 0;
};

void ontimeout(Pass &p) {
  logmsg(6, "**got EMPTY");
  // lastactivity 0 means no RR, RJ or checksum error has been seen yet, so the port is not
  // re-initialised before then; after a re-initialisation lastactivity is set to now, so the next
  // one waits another porttimeout seconds.
  if (glink.lastactivity != 0 && p.now - glink.lastactivity >= settings.porttimeout) {
    logmsg(5, "*** port re-init");
    glink.stats.portreinits++;
    setflow(false);
    glink.lastactivity = p.now;
  }
  // Only the oldest slot is checked, since it is the first due. For example, with packettimeout
  // 10, sent at 100 and now 110: age 10, so every outstanding packet is resent.
  const GSendSlot &oldest = glink.send[glink.lower];
  if (oldest.sent != 0) {
    long age = static_cast<long>(p.now - oldest.sent);
    logmsg(6, "---> seq, elapst %d %ld", glink.lower, age);
    if (age >= settings.packettimeout) {
      logmsg(4, "*** timeout %d (%ld)", glink.lower, static_cast<long>(currentcall.callstats.packets));
      glink.errors++;
      glink.stats.timeouts++;
      p.resend = true;
    }
  } else if (p.now - glink.lastprogress > settings.packettimeout) {
    logmsg(2, "*** BORED");
  }
  // Every time-out ends the call, so a waiting caller gets to check its own condition again.
  p.done = true;
}

// A data packet; true when its acknowledgement is to be looked at.
bool ondata(Pass &p, int yyy, int xxx, const unsigned char *data, int len) {
  logmsg(5, "**got DATA %d %d", yyy, xxx);
  // The sequence number wraps: after lastrecv 7 the expected number is 0.
  int expected = (glink.lastrecv + 1) % GSEQ;
  if (xxx == expected) {
    // nakhold counts down with each in-order packet, so sendnak withholds a further RJ until
    // enough packets have arrived.
    glink.nakhold--;
    currentcall.callstats.packets++;
    glink.lastprogress = p.now;
    GRecvSlot &slot = glink.recv[xxx];
    std::memcpy(slot.data, data, static_cast<size_t>(len));
    slot.length = len;
    slot.present = true;
    p.insequence = true;
    glink.lastrecv = xxx;
    logmsg(5, "*** ACK d %d", glink.lastrecv);
    gwpack(GRR, glink.lastrecv, 0, 0, nullptr);
    p.done = true;
  } else {
    // Only the first stray packet after an in-order one asks for an RJ (or one arriving after
    // packettimeout without progress), so a burst of stray packets yields one RJ.
    if (p.insequence || p.now - glink.lastprogress > settings.packettimeout) {
      p.nak = true;
      glink.stats.outofseq++;
      p.insequence = false;
    }
    logmsg(5, "*** unexpect %d ne %d (%d - %d)", xxx, expected, glink.lastrecv, glink.recvmark);
  }
  // A data packet's yyy carries an acknowledgement; it is looked at only while we have packets
  // outstanding.
  return glink.lower != glink.nextsend;
}

// Retire every outstanding packet up to and including yyy.
void acknowledge(Pass &p, int kind, int yyy) {
  glink.lastactivity = p.now;
  bool retired = false;
  // Example: lower 6, nextsend 1, yyy 7 retires 6 and 7 and leaves lower at 0, where
  // goutstanding(7) is false.
  while (goutstanding(yyy)) {
    currentcall.callstats.packets++;
    logmsg(5, "*** ACK %d", glink.lower);
    glink.send[glink.lower].sent = 0;
    glink.lastprogress = glink.lastactivity;
    glink.outstanding--;
    p.done = true;
    retired = true;
    glink.lower = (glink.lower + 1) % GSEQ;
  }
  if (kind == GRR && !retired) {
    // Moves nothing forward: a stream of them must end at the error limit.
    glink.errors++;
    logmsg(0, "*** ACK for bad packet %d (%d - %d)", yyy, glink.lower, glink.nextsend);
  }
}

void onpacket(Pass &p, int kind, int yyy, int xxx, const unsigned char *data, int len) {
  switch (kind) {
    case GCLOSE:
      currentcall.callstats.packets++;
      logmsg(5, "**got CLOSE");
      p.closing = p.done = true;
      return;
    case GTIMEOUT:
      ontimeout(p);
      return;
    case GDATA:
      if (ondata(p, yyy, xxx, data, len)) acknowledge(p, kind, yyy);
      return;
    case GRJ:
      glink.errors++;
      glink.stats.naksrec++;
      logmsg(5, "**got NAK %d", yyy);
      // resendall runs after acknowledge, so only the packets after yyy that are still outstanding
      // go out again.
      p.resend = true;
      acknowledge(p, kind, yyy);
      return;
    case GRR:
      logmsg(5, "**got ACK %d", yyy);
      acknowledge(p, kind, yyy);
      return;
    case GINITA:
    case GINITB:
    case GINITC:
      // A start-up packet that crossed our INITC: harmless while few.
      glink.stats.invalidtypes++;
      // Only after more than GSEQ late start-up packets does each one count as an error.
      if (++glink.lateinits > GSEQ) glink.errors++;
      logmsg(5, "*** late INIT packet %d ignored", kind);
      return;
    case GCHKERR:
      logmsg(5, "*** got BAD CHK");
      glink.lastactivity = p.now;
      p.nak = true;
      // nakhold 0 lets sendnak send the RJ at once.
      glink.nakhold = 0;
      return;
    default:
      glink.stats.invalidtypes++;
      glink.errors++;
      logmsg(5, "*** got SCREW UP");
      return;
  }
}

void resendall(Pass &p) {
  for (int i = glink.lower; goutstanding(i); i = (i + 1) % GSEQ) {
    glink.stats.resent++;
    gwpack(GDATA, glink.lastrecv, i, glink.send[i].length, glink.send[i].data);
    logmsg(5, "*** resent %d", i);
    // A new send time makes ontimeout wait a full packettimeout again before the next resend.
    glink.send[i].sent = p.now;
    glink.lastprogress = p.now;
  }
}

void sendnak(Pass &p) {
  // The error counts even when the RJ itself is withheld.
  glink.errors++;
  if (glink.nakhold < 1 || p.now - glink.lastprogress > settings.packettimeout) {
    logmsg(5, "*** NAK d %d", glink.lastrecv);
    gwpack(GRJ, glink.lastrecv, 0, 0, nullptr);
    glink.stats.nakssent++;
    glink.lastprogress = p.now;
    // With window 7, eight in-order packets must arrive before sendnak may send another RJ, unless
    // progress stalls.
    glink.nakhold = glink.window + 1;
  }
}

void countprogress(Pass &p, int32_t packetsbefore) {
  CallStats &cs = currentcall.callstats;
  // Errors are folded into the call total only when a packet moved or the link is closing;
  // otherwise they accumulate toward maximumerrors.
  if ((p.closing || cs.packets != packetsbefore) && glink.errors > 0) {
    logmsg(2, "gmachine: Packet %ld had %ld errors during transfer", static_cast<long>(cs.packets),
           static_cast<long>(glink.errors));
    cs.errors += glink.errors;
    glink.errors = 0;
  }
  if (glink.errors >= settings.maximumerrors) {
    logmsg(0, "gmachine: Consecutive error limit of %d exceeded, %d total errors", settings.maximumerrors,
           static_cast<int>(glink.errors + cs.errors));
    p.closing = p.done = true;
    gstats();
  } else if (glink.lastprogress != 0 && p.now - glink.lastprogress >= gprogresslimit() && !p.closing) {
    logmsg(0, "gmachine: No progress for %ld seconds, giving up", static_cast<long>(p.now - glink.lastprogress));
    p.closing = p.done = true;
    gstats();
  }
}
}  // namespace

int gmachine(int timeout) {
  Pass p;
  while (!p.done) {
    p.resend = p.nak = false;
    int32_t packetsbefore = currentcall.callstats.packets;
    if (logstate.debuglevel >= 7) {
      logmsg(10, "* send %d < W < %d, receive %d < W < %d, error %d", glink.lower, glink.nextsend,
             glink.lastrecv, glink.recvmark, glink.errors);
      logmsg(7, "Bytes transfered %ld errors %d", static_cast<long>(packetsbefore) * GPKTSIZE, glink.errors);
    }
    unsigned char data[GPKTSIZE + 1];
    int yyy = 0, xxx = 0, len = 0;
    int kind = grpack(&yyy, &xxx, &len, data, timeout);
    p.now = time(nullptr);
    // Level 4 is used while gclosepk runs, since a line gone then is expected.
    if (kind == GTIMEOUT && linegonenote(glink.closingdown ? 4 : 1, "gmachine")) {
      // Nobody is left to read a CLOSE, and nothing more will come.
      p.gone = p.closing = p.done = true;
      break;
    }
    onpacket(p, kind, yyy, xxx, data, len);
    if (p.resend) resendall(p);
    if (p.nak) sendnak(p);
    countprogress(p, packetsbefore);
  }
  if (!p.closing) return -1;
  // The CLOSE answers a CLOSE received or ends the link on an error limit; with the line gone
  // nobody would read it.
  if (!p.gone) gwpack(GCLOSE, 0, 0, 0, nullptr);
  return 1;
}
