/*
 * Runs the g protocol over the PeerLine. open exchanges INITA, INITB and INITC through phase and
 * settles the window and packet size. send and receive then drive service, which waits for one
 * packet, passes it to handle, and resends unacknowledged packets after a silence. unacked_,
 * arrived_, the mod-8 numbers lastrecv_ and nextseq_, and ackdue_ for a delayed RR are shared by
 * all of these.
 */
#include "glink.h"

namespace fieldpeer {
namespace {
const char *kindname(int kind) {
  static const char *const names[] = {"DATA", "CLOSE", "RJ", "SRJ", "RR", "INITC", "INITB", "INITA"};
  return kind >= 0 && kind <= 7 ? names[kind] : "damaged packet";
}
}  // namespace

// A due delayed RR is sent before the deadline is checked, and the line wait ends at whichever
// comes first; a failed fill ends the wait only when the line is gone.
bool GLink::waitpacket(GPacket *p, long deadline) {
  for (;;) {
    // Bytes read by the start-up messages may already hold packets.
    reader_.feed(line_.input().data(), line_.input().size());
    line_.input().clear();
    if (reader_.next(p)) return true;
    long now = nowms();
    if (ackdue_ != 0 && now >= ackdue_) {
      sendack();
      continue;
    }
    if (now >= deadline) return false;
    long until = ackdue_ != 0 && ackdue_ < deadline ? ackdue_ : deadline;
    if (!line_.fill(static_cast<int>(until - now)) && line_.gone()) return false;
  }
}

// Sends one INIT kind until the same kind comes back; its parameter in *got.
bool GLink::phase(int kind, int param, int seconds, bool discard, int *got) {
  put(gcontrol(kind, param));
  if (kind == G_INITA) initasent_++;
  line_.note("g: %s %d sent", kindname(kind), param);
  long deadline = nowms() + seconds * 1000L;
  int tries = 0;
  for (;;) {
    GPacket p;
    if (!waitpacket(&p, deadline)) {
      if (line_.gone() || ++tries > set_.retries) {
        line_.note("g: no %s came back%s", kindname(kind), line_.gone() ? " (line gone)" : "");
        return false;
      }
      if (discard) {
        line_.discard();
        reader_.clear();
      }
      put(gcontrol(kind, param));
      if (kind == G_INITA) initasent_++;
      line_.note("g: %s %d sent again", kindname(kind), param);
      deadline = nowms() + seconds * 1000L;
      continue;
    }
    // Discards the first INITA to come back, once per link, so the exchange must recover by our
    // resend.
    if (p.kind == kind && kind == G_INITA && set_.dropfirstinita && !droppedinita_) {
      droppedinita_ = true;
      line_.note("g: INITA %d thrown away", p.yyy);
      line_.discard();
      reader_.clear();
      continue;
    }
    if (p.kind == kind) {
      line_.note("g: %s %d received", kindname(kind), p.yyy);
      *got = p.yyy;
      return true;
    }
    line_.note("g: %s ignored while waiting for %s", kindname(p.kind), kindname(kind));
  }
}

bool GLink::open() {
  long start = nowms();
  int theirwindow = 0, theirsize = 0, unused = 0;
  if (!phase(G_INITA, set_.window, set_.initaseconds, true, &theirwindow)) return false;
  if (!phase(G_INITB, set_.sizecode, set_.timeout, false, &theirsize)) return false;
  if (!phase(G_INITC, set_.window, set_.timeout, false, &unused)) return false;
  window_ = theirwindow < set_.window ? theirwindow : set_.window;
  if (window_ < 1) window_ = 1;
  // Their INITB parameter picks the size: 2 gives 128 bytes; the window is the smaller of the two,
  // at least 1.
  size_ = size_t{32} << theirsize;
  line_.note("g: link open: window %d, packets of %zu bytes, INITA sent %d times, %.1f s", window_, size_,
             initasent_, (nowms() - start) / 1000.0);
  return true;
}

void GLink::acknowledge(int y) {
  for (size_t i = 0; i < unacked_.size(); i++) {
    // An acknowledgement of y releases every packet up to and including y; with 3, 4 and 5
    // waiting, RR 4 leaves only 5, and an unknown y changes nothing.
    if (unacked_[i].first == y) {
      unacked_.erase(unacked_.begin(), unacked_.begin() + static_cast<long>(i) + 1);
      stalls_ = 0;
      return;
    }
  }
}

void GLink::resend() {
  for (const auto &u : unacked_) put(gdatapacket(u.first, lastrecv_, u.second, size_));
  if (!unacked_.empty()) unackedin_ = 0, ackdue_ = 0;  // they carry the acknowledgement
}

void GLink::sendack() {
  put(gcontrol(G_RR, lastrecv_));
  unackedin_ = 0;
  ackdue_ = 0;
}

void GLink::handle(const GPacket &p) {
  switch (p.kind) {
    case G_DATA:
      acknowledge(p.yyy);
      // Only the next number in sequence is kept; any other data packet is dropped and answered
      // with RJ naming the last good one.
      if (p.xxx == ((lastrecv_ + 1) & 7)) {
        lastrecv_ = p.xxx;
        arrived_.push_back(p.data);
        stalls_ = 0;
        // unackedin_ counts data accepted since our last acknowledgement; going over the window is
        // logged once per link.
        if (++unackedin_ > window_ && !overrun_) {
          overrun_ = true;
          line_.deviation("%d data packets in sequence without an acknowledgement, window %d", unackedin_,
                          window_);
        }
        if (set_.ackdelayms <= 0)
          sendack();
        else if (ackdue_ == 0)
          ackdue_ = nowms() + set_.ackdelayms;
      } else {
        line_.note("g: data %d out of sequence (expected %d)", p.xxx, (lastrecv_ + 1) & 7);
        put(gcontrol(G_RJ, lastrecv_));
      }
      break;
    case G_RR:
      acknowledge(p.yyy);
      break;
    case G_RJ:
      acknowledge(p.yyy);
      resend();
      break;
    case G_CLOSE:
      remoteclosed_ = true;
      break;
    case G_BAD:
      line_.note("g: damaged packet (%s)", p.why.c_str());
      put(gcontrol(G_RJ, lastrecv_));
      break;
    default:
      line_.note("g: %s %d ignored on an open link", kindname(p.kind), p.yyy);
  }
}

// Handles one packet, or resends after a silence; false when the link is
// gone, closed by the other side or stalled too long.
bool GLink::service() {
  GPacket p;
  // stalls_ counts time-outs without progress, reset by any acknowledgement or accepted data.
  if (waitpacket(&p, nowms() + set_.timeout * 1000L)) {
    handle(p);
  } else if (line_.gone()) {
    line_.note("g: line gone");
    return false;
  } else {
    if (++stalls_ > set_.retries) {
      line_.note("g: no progress after %d time-outs", set_.retries);
      return false;
    }
    resend();
  }
  if (remoteclosed_) line_.note("g: CLOSE received");
  return !remoteclosed_;
}

bool GLink::send(const std::string &payload) {
  // Blocks while the window is full, handling packets until an acknowledgement frees a place.
  while (static_cast<int>(unacked_.size()) >= window_)
    if (!service()) return false;
  int seq = nextseq_;
  // Sequence numbers wrap mod 8: after 7 comes 0.
  nextseq_ = (nextseq_ + 1) & 7;
  unacked_.emplace_back(seq, payload);
  put(gdatapacket(seq, lastrecv_, payload, size_));
  unackedin_ = 0;  // the data packet carries the acknowledgement
  ackdue_ = 0;
  return !line_.gone();
}

bool GLink::receive(std::string *payload) {
  while (arrived_.empty())
    if (!service()) return false;
  *payload = arrived_.front();
  arrived_.pop_front();
  return true;
}

bool GLink::close() {
  // Sends CLOSE up to three times, handling other packets normally while waiting for theirs.
  for (int i = 0; i < 3 && !line_.gone(); i++) {
    put(gcontrol(G_CLOSE, 0));
    long deadline = nowms() + set_.timeout * 1000L;
    GPacket p;
    while (!remoteclosed_ && waitpacket(&p, deadline)) handle(p);
    if (remoteclosed_) {
      line_.note("g: CLOSE answered");
      return true;
    }
  }
  line_.note("g: no CLOSE came back");
  return false;
}

}  // namespace fieldpeer
