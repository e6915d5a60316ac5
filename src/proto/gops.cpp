// Data and message operations of the 'g' row: thin shells around gmachine.
#include <cstring>
#include <ctime>

#include "connect/currentcall.h"
#include "proto/glink.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {
// Seconds gsendpkt may wait with a full window: until the oldest packet is
// due to be sent again, or the port is due for re-initialisation, whichever
// comes first.  0 when one of them is due now.
int fullwindowwait() {
  time_t now = time(nullptr);
  time_t sent = glink.send[glink.lower].sent;
  time_t due = (sent != 0 ? sent : now) + settings.packettimeout;
  if (glink.lastactivity != 0 && settings.porttimeout > 0 && glink.lastactivity + settings.porttimeout < due)
    due = glink.lastactivity + settings.porttimeout;
  long wait = static_cast<long>(due - now);
  if (wait < 0) return 0;
  return wait > settings.packettimeout ? settings.packettimeout : static_cast<int>(wait);
}
}  // namespace

int ggetpkt(char *data, int16_t *len) {
  int attempts = settings.maximumerrors;
  time_t start = time(nullptr);
  while (!glink.recv[glink.lastrecv].present && attempts > 0) {
    if (gmachine(settings.packettimeout) != -1) return -1;
    if (glink.recv[glink.lastrecv].present) break;
    time_t now = time(nullptr);
    if (now - start > settings.packettimeout) {
      attempts--;
      logmsg(5, "ggetpkt: Timeout %d waiting for inbound packet %d", settings.maximumerrors - attempts,
             static_cast<int>(currentcall.callstats.packets + 1));
      glink.stats.timeouts++;
      start = now;
    }
  }
  GRecvSlot &slot = glink.recv[glink.lastrecv];
  if (slot.present) {
    std::memcpy(data, slot.data, static_cast<size_t>(slot.length));
    *len = static_cast<int16_t>(slot.length);
    slot.present = false;
    glink.recvmark = (glink.recvmark + 1) % GSEQ;
    return 0;
  }
  logmsg(0, "ggetpkt: Remote host failed to respond after %ld seconds",
         static_cast<long>(settings.packettimeout) * settings.maximumerrors);
  gclosepk();
  return -1;
}

int gsendpkt(const char *data, uint16_t len) {
  if (len > GPKTSIZE) {
    logmsg(0, "gsendpkt: Packet of %u bytes is larger than %d", static_cast<unsigned>(len), GPKTSIZE);
    return -1;
  }
  // A full window waits in the line service for the next packet; it looks
  // again no later than the moment the oldest packet is due once more.
  while (glink.outstanding >= glink.window) {
    if (gmachine(fullwindowwait()) != -1) return -1;
  }
  int seq = glink.nextsend;
  GSendSlot &slot = glink.send[seq];
  std::memset(slot.data, 0, sizeof slot.data);
  if (len < GPKTSIZE) {
    slot.data[0] = static_cast<unsigned char>(GPKTSIZE - len);
    if (len > 0) std::memcpy(slot.data + 1, data, len);
  } else {
    std::memcpy(slot.data, data, GPKTSIZE);
  }
  slot.length = len;
  slot.sent = time(nullptr);
  glink.nextsend = (seq + 1) % GSEQ;
  glink.outstanding++;
  gwpack(GDATA, glink.lastrecv, seq, len, slot.data);
  return 0;
}

int geofpkt() { return gsendpkt("", 0) == 0 ? 0 : -1; }

int gwrmsg(const char *msg) {
  size_t n = std::strlen(msg);
  while (n >= GPKTSIZE) {
    if (gsendpkt(msg, GPKTSIZE) != 0) return -1;
    msg += GPKTSIZE;
    n -= GPKTSIZE;
  }
  return gsendpkt(msg, static_cast<uint16_t>(n + 1));
}

// A message is the bytes of its packets up to the first NUL; whatever
// follows the NUL in the same packet is padding (some senders fill the
// last packet with other bytes than NUL).  Characters beyond MSGBUF - 1 are
// read and dropped until the message ends.
int grdmsg(char *msg) {
  int kept = 0;    // characters stored in msg
  long total = 0;  // characters of the message so far
  for (;;) {
    char packet[GPKTSIZE + 1];
    int16_t n = 0;
    if (ggetpkt(packet, &n) != 0) return -1;
    if (n < 0 || n > GPKTSIZE) n = 0;
    const char *nul = static_cast<const char *>(std::memchr(packet, '\0', static_cast<size_t>(n)));
    int take = nul != nullptr ? static_cast<int>(nul - packet) : n;
    int room = MSGBUF - 1 - kept;
    int keep = take < room ? take : room;
    std::memcpy(msg + kept, packet, static_cast<size_t>(keep));
    kept += keep;
    msg[kept] = '\0';
    total += take;
    if (nul != nullptr) {
      if (total <= MSGBUF - 1) return 0;
      logmsg(0, "grdmsg: Message of %ld characters discarded (longer than %d)", total, MSGBUF - 1);
      return MSGTOOLONG;
    }
    if (total > MSGLONG_MAX) {
      logmsg(0, "grdmsg: No end of message after %ld characters", total);
      return -1;
    }
  }
}
