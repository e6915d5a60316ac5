// The "i" protocol's link engine.
#include "proto/ilink.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "connect/currentcall.h"
#include "line/serial.h"
#include "support/logging.h"
#include "support/settings.h"

ILink ilink;

int64_t imonotonicms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void resetilink() {
  IChoices keep = ilink.choices;
  ilink = ILink();
  ilink.choices = keep;
}

int64_t itimeoutms() {
  int s = settings.packettimeout > 0 ? settings.packettimeout : 10;
  return static_cast<int64_t>(s) * 1000;
}

namespace {

int seqdiff(int a, int b) { return ((a - b) % ISEQ + ISEQ) % ISEQ; }

bool fail(const char *why) {
  if (!ilink.failed) logmsg(0, "i protocol: %s", why);
  ilink.failed = true;
  return false;
}

// Held full packets go in one write once this much waits.
constexpr size_t FLUSHBYTES = 32768;

// A packet for the line, after what is held.
void queuewire(const unsigned char *p, size_t n) {
  ilink.outq.insert(ilink.outq.end(), p, p + n);
  ilink.stats.sent++;
}

bool flushout() {
  if (ilink.outq.empty()) return true;
  bool ok = swritebulk(reinterpret_cast<const char *>(ilink.outq.data()), ilink.outq.size());
  ilink.outq.clear();
  return ok || fail("the line failed while sending");
}

// A packet of ours was built: it carries the acknowledgement of all that
// arrived, so none is owed.
void acksent() {
  ilink.unackedin = 0;
  ilink.ackdue = false;
  ilink.ackby = 0;
  ilink.ackedms = imonotonicms();
}

// Every packet we send acknowledges what we have.
bool sendctl(int type, int seq, const unsigned char *data = nullptr, int len = 0) {
  IHeader h;
  h.type = type;
  h.seq = seq;
  h.ack = ilink.lastrecv;
  h.caller = ilink.caller;
  h.length = len;
  unsigned char out[IHDRSIZE + 16];
  size_t n = ibuild(out, h, data);
  acksent();
  logmsg(type == IACK ? 7 : 5, "i: send type %d seq %d ack %d", type, seq, h.ack);
  queuewire(out, n);
  return flushout();
}

bool sendsync() {
  int p = ilink.choices.ownpacket;
  unsigned char d[4] = {static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p & 0xFF),
                        static_cast<unsigned char>(ilink.choices.ownwindow),
                        static_cast<unsigned char>(ilink.choices.ownchannels)};
  ilink.syncs++;
  return sendctl(ISYNC, 0, d, 4);
}

bool error(const char *what) {
  ilink.errors++;
  currentcall.callstats.errors++;
  logmsg(4, "i: %s (errors %d)", what, ilink.errors);
  if (ilink.errors > ilink.choices.errorlimit) return fail("too many errors; giving up");
  return true;
}

// Sends one of ours again, counting the try.
bool resend(IOutPacket &p) {
  if (p.tries >= ilink.choices.maxtries) {
    logmsg(0, "i protocol: packet %d sent %d times without an acknowledgement", p.seq, p.tries);
    return fail("giving up");
  }
  p.tries++;
  ilink.stats.resent++;
  logmsg(4, "i: resend %d (try %d)", p.seq, p.tries);
  // The ack field says where we are now: an old one, arriving after the
  // peer's sequence numbers went round, would acknowledge packets of its
  // that never came.
  unsigned char *w = p.wire.data();
  w[2] = static_cast<unsigned char>((ilink.lastrecv << 3) | (w[2] & 0x07));
  w[5] = static_cast<unsigned char>(w[1] ^ w[2] ^ w[3] ^ w[4]);
  queuewire(p.wire.data(), p.wire.size());
  return true;
}

void takesync(const IHeader &h, const unsigned char *d) {
  int len = h.length;
  int packet = len >= 2 ? (d[0] << 8) | d[1] : ilink.choices.ownpacket;
  int window = len >= 3 ? d[2] : ilink.choices.defaultwindow;
  int channels = len >= 4 ? d[3] : ilink.choices.defaultchannels;
  if (packet < 1 || packet > IMAXDATA) packet = packet < 1 ? 1 : IMAXDATA;
  if (window < 1) window = 1;
  if (window > ISEQ / 2) window = ISEQ / 2;
  if (channels < 1) channels = 1;
  if (channels > 7) channels = 7;
  ilink.peerpacket = packet;
  ilink.peerwindow = window;
  ilink.peerchannels = channels;
  logmsg(2, "i: peer takes packets of %d bytes, window %d, %d channels", packet, window, channels);
}

// An acknowledgement of everything up to ack.
void takeack(int ack) {
  if (ilink.unacked.empty()) return;
  int oldest = ilink.unacked.front().seq;
  int upto = seqdiff(ack, oldest);  // packets acknowledged, minus one
  if (upto >= static_cast<int>(ilink.unacked.size())) return;  // acknowledges nothing new
  for (int k = 0; k <= upto; k++) {
    ilink.spare.push_back(std::move(ilink.unacked.front().wire));
    ilink.unacked.pop_front();
  }
  ilink.progressms = imonotonicms();
}

// When what arrives now must be acknowledged.  The peer's resend clock
// runs from the last acknowledgement it had from us, so the ACK goes
// within half a time-out of our last packet, whatever the delay.
int64_t ackdeadline(int64_t now) {
  int64_t d = ilink.choices.ackdelayms;
  int64_t rate = sreadrate();
  if (rate > 0) {
    int64_t packet = ilink.choices.ownpacket + IHDRSIZE + ICRCSIZE;
    d = std::max<int64_t>(d, ilink.choices.ackpackets * packet * 1000 / rate);
  }
  return std::min<int64_t>(now + d, ilink.ackedms + itimeoutms() / 2);
}

bool sendnak(int seq) {
  ilink.naked[seq] = true;
  ilink.stats.naksent++;
  return sendctl(INAK, seq);
}

void deliver(IInPacket &&p) {
  if (p.h.type == ICLOSE) {
    ilink.peerclosed = true;
    // Acknowledged at once: the peer may be waiting for that to leave.
    ilink.ackdue = true;
    logmsg(2, "i: the peer closed the link");
    return;
  }
  ilink.ready.push_back(std::move(p));
}

bool takesequenced(const IHeader &h, const unsigned char *d) {
  int ahead = seqdiff(h.seq, ilink.lastrecv);
  if (ahead == 0 || ahead > ISEQ / 2) {
    ilink.stats.duplicates++;
    ilink.ackdue = true;
    return true;
  }
  if (ahead > 1) {
    if (!ilink.have[h.seq]) {
      ilink.have[h.seq] = true;
      ilink.held[h.seq].h = h;
      ilink.held[h.seq].data.assign(d, d + h.length);
    }
    // Ask once for every packet missing before this one.
    for (int k = 1; k < ahead; k++) {
      int s = (ilink.lastrecv + k) % ISEQ;
      if (!ilink.have[s] && !ilink.naked[s] && !sendnak(s)) return false;
    }
    return true;
  }
  IInPacket p;
  p.h = h;
  p.data.assign(d, d + h.length);
  if (ilink.ackby == 0 && ilink.choices.ackwhenidle)
    ilink.ackby = ackdeadline(imonotonicms());
  for (;;) {
    ilink.lastrecv = p.h.seq;
    ilink.naked[p.h.seq] = false;
    ilink.unackedin++;
    deliver(std::move(p));
    int next = (ilink.lastrecv + 1) % ISEQ;
    if (!ilink.have[next]) break;
    ilink.have[next] = false;
    p = std::move(ilink.held[next]);
  }
  int half = (ilink.choices.ownwindow + 1) / 2;
  if (ilink.unackedin >= half) return sendctl(IACK, 0);
  return true;
}

bool takepacket(const IHeader &h, const unsigned char *d) {
  if (h.caller == ilink.caller) {
    ilink.stats.echoes++;
    logmsg(4, "i: dropped a packet of our own (an echo)");
    return true;
  }
  ilink.stats.received++;
  if (h.type == IDATA) currentcall.callstats.packets++;
  ilink.heardms = imonotonicms();
  if (++ilink.goodrun % static_cast<uint32_t>(ilink.choices.forgiveevery) == 0 && ilink.errors > 0)
    ilink.errors--;
  logmsg(h.type == IACK ? 7 : 5, "i: got type %d seq %d ack %d ch %d/%d len %d", h.type, h.seq, h.ack,
         h.local, h.remote, h.length);
  if (h.type != ISYNC) takeack(h.ack);
  switch (h.type) {
    case ISYNC: {
      bool repeat = ilink.peersynced;
      takesync(h, d);
      ilink.peersynced = true;
      // A repeated SYNC: the peer has not heard ours.
      if (repeat && ilink.open) return sendsync();
      return true;
    }
    case IACK:
      return true;
    case INAK: {
      ilink.stats.nakrecv++;
      for (IOutPacket &p : ilink.unacked)
        if (p.seq == h.seq) return resend(p);
      return true;
    }
    case IDATA:
    case ISPOS:
    case ICLOSE:
      return takesequenced(h, d);
    default:
      return true;
  }
}

bool takebadcrc(const IHeader &h) {
  ilink.stats.badcrcs++;
  if (!error("damaged data")) return false;
  if (h.caller == ilink.caller) return true;
  if (h.type != IDATA && h.type != ISPOS && h.type != ICLOSE) return true;
  int ahead = seqdiff(h.seq, ilink.lastrecv);
  if (ahead == 0 || ahead > ISEQ / 2 || ilink.have[h.seq]) return true;
  return sendnak(h.seq);
}

// Everything whole in the scan buffer.  A damaged packet counts as one
// error: the garbage found right after its bad CRC is the same damage.
bool scanall() {
  bool afterbadcrc = false;
  for (;;) {
    IHeader h;
    IScanResult r = inext(ilink.scan, ilink.choices.ownpacket, &h, ilink.inbuf);
    if (r == IS_NEED) return true;
    bool ok = true;
    if (r == IS_PACKET) ok = takepacket(h, ilink.inbuf);
    if (r == IS_BADCRC) ok = takebadcrc(h);
    if (r == IS_BADHDR) {
      ilink.stats.badheaders++;
      if (!afterbadcrc) ok = error("bytes that are no packet");
    }
    afterbadcrc = r == IS_BADCRC;
    if (!ok) return false;
  }
}

// Reads what has arrived, waiting up to ms for the first byte, or, when a
// packet is begun, for the rest of it.  On a slow line the wait sleeps
// until the next packet's header can be there too, and behind a packet of
// the full size (a file streaming in) the whole next packet: a stream
// costs one wake-up every two packets, and the end of a stream comes late
// by at most the time of one packet.
bool readline(int ms) {
  int length = -1;
  size_t need = ineed(ilink.scan, ilink.choices.ownpacket, &length);
  size_t ahead = 0;
  if (ilink.scan.len > ilink.scan.pos) ahead = IHDRSIZE;
  if (length == ilink.choices.ownpacket) ahead += static_cast<size_t>(IHDRSIZE + length + ICRCSIZE);
  size_t room = 0;
  unsigned char *to = ispace(ilink.scan, &room);
  long n = sreadfor(reinterpret_cast<char *>(to), room, need, ms, ahead);
  if (n < 0) return fail("the line is gone");
  iadvance(ilink.scan, static_cast<size_t>(n));
  return true;
}

bool resenddue() {
  if (ilink.unacked.empty()) return true;
  if (imonotonicms() - ilink.progressms < itimeoutms()) return true;
  ilink.stats.timeouts++;
  if (!error("time-out waiting for an acknowledgement")) return false;
  ilink.progressms = imonotonicms();
  if (!ilink.choices.timeoutresendsall) return resend(ilink.unacked.front());
  for (IOutPacket &p : ilink.unacked)
    if (!resend(p)) return false;
  return true;
}

}  // namespace

int ipump(int ms) {
  if (ilink.failed) return -1;
  int64_t now = imonotonicms();
  if (!ilink.unacked.empty()) {
    int64_t left = ilink.progressms + itimeoutms() - now;
    if (left < ms) ms = left < 0 ? 0 : static_cast<int>(left) + 1;  // rounded up: never early
  }
  if (ilink.ackby != 0 && ilink.ackby - now < ms)
    ms = ilink.ackby <= now ? 0 : static_cast<int>(ilink.ackby - now);
  if (!flushout() || !readline(ms) || !scanall()) return -1;
  // A duplicate says the peer lost our acknowledgement; otherwise what has
  // come is acknowledged once the delay is over (unless a packet of ours
  // carried it meanwhile).
  if (ilink.ackdue || (ilink.ackby != 0 && imonotonicms() >= ilink.ackby)) {
    if (!sendctl(IACK, 0)) return -1;
  }
  return resenddue() && flushout() ? 0 : -1;
}

int isyncup() {
  ilink.heardms = ilink.ackedms = imonotonicms();
  if (!sendsync()) return -1;
  int64_t nextsync = imonotonicms() + itimeoutms();
  while (!ilink.peersynced) {
    int64_t now = imonotonicms();
    if (now >= nextsync) {
      if (ilink.syncs >= ilink.choices.syncsends) {
        fail("no SYNC from the peer");
        return -1;
      }
      if (!sendsync()) return -1;
      nextsync = now + itimeoutms();
    }
    if (ipump(static_cast<int>(nextsync - now) + 1) != 0) return -1;
  }
  ilink.open = true;
  return 0;
}

int isendseq(int type, int local, int remote, const unsigned char *data, int len) {
  while (static_cast<int>(ilink.unacked.size()) >= ilink.peerwindow)
    if (ipump(static_cast<int>(itimeoutms())) != 0) return -1;
  if (ilink.failed) return -1;
  IHeader h;
  h.type = type;
  h.seq = ilink.nextseq;
  h.ack = ilink.lastrecv;
  h.local = local;
  h.remote = remote;
  h.caller = ilink.caller;
  h.length = len;
  IOutPacket p;
  p.seq = h.seq;
  p.tries = 1;
  if (!ilink.spare.empty()) {  // the storage of an acknowledged packet
    p.wire = std::move(ilink.spare.back());
    ilink.spare.pop_back();
  }
  p.wire.resize(IHDRSIZE + static_cast<size_t>(len) + ICRCSIZE);
  p.wire.resize(ibuild(p.wire.data(), h, data));
  ilink.nextseq = (ilink.nextseq + 1) % ISEQ;
  if (ilink.unacked.empty()) ilink.progressms = imonotonicms();
  acksent();
  logmsg(5, "i: send type %d seq %d ack %d ch %d/%d len %d", type, h.seq, h.ack, local, remote, len);
  ilink.unacked.push_back(std::move(p));
  queuewire(ilink.unacked.back().wire.data(), ilink.unacked.back().wire.size());
  // A full DATA packet is held for the next ones (the next wait of the link
  // sends it at the latest).  Anything else goes now, and whatever the
  // peer has sent meanwhile is taken without waiting: its acks open the
  // window, its NAKs are answered early.
  if (type == IDATA && len == ilink.peerpacket && ilink.outq.size() < FLUSHBYTES) return 0;
  return ipump(0);
}

int iawait() {
  int64_t mark = imonotonicms();
  int silent = 0;
  while (ilink.ready.empty()) {
    if (ilink.peerclosed) {
      fail("the peer closed the link");
      return -1;
    }
    if (ipump(static_cast<int>(itimeoutms())) != 0) return -1;
    if (!ilink.ready.empty()) break;
    int64_t now = imonotonicms();
    if (ilink.heardms > mark || !ilink.unacked.empty()) {
      // Heard from the peer, or our own resend time-out is counting.
      mark = ilink.heardms > mark ? ilink.heardms : now;
      silent = 0;
      continue;
    }
    if (now - mark < itimeoutms()) continue;
    mark = now;
    if (++silent >= ilink.choices.silentlimit) {
      fail("nothing heard from the peer");
      return -1;
    }
    // Our last ACK may have been lost: say again where we are.
    if (!sendctl(IACK, 0)) return -1;
  }
  return 0;
}

int idrain() {
  // Our packets are resent for as long as the peer asks or the tries last;
  // the peer's CLOSE is waited for one time-out after ours is through.
  int64_t end = imonotonicms() + itimeoutms();
  while (!ilink.failed && (!ilink.unacked.empty() || !ilink.peerclosed)) {
    int64_t now = imonotonicms();
    if (!ilink.unacked.empty()) end = now + itimeoutms();
    if (now >= end) break;
    if (ipump(static_cast<int>(end - now) + 1) != 0) break;
  }
  return ilink.unacked.empty() && ilink.peerclosed ? 0 : -1;
}

void istatslog() {
  const IStats &s = ilink.stats;
  bool trouble = s.resent || s.badheaders || s.badcrcs || s.timeouts || s.naksent || s.nakrecv;
  logmsg(trouble ? 1 : 2,
         "i protocol: %lu packets sent, %lu received, %lu resent, %lu NAKs sent, %lu received, "
         "%lu bad headers, %lu bad CRCs, %lu time-outs",
         static_cast<unsigned long>(s.sent), static_cast<unsigned long>(s.received),
         static_cast<unsigned long>(s.resent), static_cast<unsigned long>(s.naksent),
         static_cast<unsigned long>(s.nakrecv), static_cast<unsigned long>(s.badheaders),
         static_cast<unsigned long>(s.badcrcs), static_cast<unsigned long>(s.timeouts));
}
