// The f protocol's link, message and sending operations.
#include <cstdio>
#include <cstring>

#include "line/serial.h"
#include "proto/fcodec.h"
#include "proto/fproto.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/timing.h"

FLinkState flink;

void resetflink() { flink = FLinkState(); }

namespace {
uint16_t ftimeout() {
  return static_cast<uint16_t>(settings.packettimeout < 0 ? 0 : settings.packettimeout);
}

// Waits until the line has sent what we queued: the verdict's time-out
// must not run while our own data still sits in a buffer of the system
// (a tty, pseudo-terminal or socket holds many seconds of data at a slow
// speed).  The wait is bounded by the time the queued characters take at
// the line speed (ten bits each), plus packettimeout.
void fdrainline() {
  long speed = getspeed() ? getspeed() : 300;
  long long ms = static_cast<long long>(flink.queued) * 10000 / speed + 1000LL * ftimeout();
  flink.queued = 0;
  if (!sdrain(static_cast<int>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms)))
    logmsg(2, "feofpkt: line still busy after %lld ms", ms);
}

// Reads a message line with a time-out per byte (see frdmsg).  Characters
// beyond FRDMAX are counted and dropped until the carriage return.
int freadmsg(char *msg, uint16_t timeout) {
  int n = 0;
  long total = 0, dropped = 0;
  for (;;) {
    char c;
    if (sread(&c, 1, timeout) < 1) {
      logmsg(0, "frdmsg: timeout reading message");
      break;
    }
    if (c == '\r') {
      msg[n] = '\0';
      if (total <= FRDMAX) return 0;
      logmsg(0, "frdmsg: Message of %ld characters discarded (longer than %d)", total, FRDMAX);
      return MSGTOOLONG;
    }
    uint8_t u = static_cast<uint8_t>(c);
    if (u < 0x20 || u >= 0x80) {
      // Dropped, but counted: a stream of them must not hold the line.
      if (++dropped > MSGLONG_MAX) {
        logmsg(0, "frdmsg: No end of message after %ld control characters", dropped - 1);
        break;
      }
      continue;
    }
    if (++total > MSGLONG_MAX) {
      logmsg(0, "frdmsg: No end of message after %ld characters", total - 1);
      break;
    }
    if (n == FRDMAX) {
      if (total == FRDMAX + 1) logmsg(0, "frdmsg: buffer overflow");
      continue;
    }
    msg[n++] = c;
  }
  msg[n] = '\0';
  logmsg(0, "frdmsg: Message received \"%s\"", msg);
  return -1;
}
}  // namespace

int fopenpk() {
  // Nothing of a previous link carries over (an end of file still owed
  // would make the first file of this link arrive empty).
  resetflink();
  setflow(true);
  blocksize = FBLOCK;
  sleepsecs(2);
  return 0;
}

int fclosepk() {
  setflow(false);
  return 0;
}

int fwrmsg(const char *msg) {
  size_t len = std::strlen(msg);
  if (len > 0 && msg[len - 1] == '\n') len--;
  if (len > FMSGMAX) {
    logmsg(0, "fwrmsg: message of %zu characters is too long", len);
    return -1;
  }
  char buf[FMSGMAX + 1];
  std::memcpy(buf, msg, len);
  buf[len] = '\r';
  swrite(buf, static_cast<uint16_t>(len + 1));
  flink.queued += static_cast<uint32_t>(len + 1);
  return 0;
}

int frdmsg(char *msg) { return freadmsg(msg, ftimeout()); }

int fsendpkt(const char *data, uint16_t len) {
  if (len == 0) {
    logmsg(0, "fsendpkt: Internal error: zero length for packet");
    return -1;
  }
  // Encoded a block at a time: at most two characters per byte.
  char out[2 * FBLOCK];
  const uint8_t *p = reinterpret_cast<const uint8_t *>(data);
  size_t done = 0;
  while (done < len) {
    size_t chunk = len - done < FBLOCK ? len - done : FBLOCK;
    for (size_t i = 0; i < chunk; i++) flink.checksum = fcksum(flink.checksum, p[done + i]);
    size_t n = fencodeblock(p + done, chunk, out);
    if (swrite(out, static_cast<uint16_t>(n)) != static_cast<int>(n)) return -1;
    flink.queued += static_cast<uint32_t>(n);
    done += chunk;
  }
  return 0;
}

int feofpkt() {
  logmsg(0, "feofpkt: sending EOF");
  char line[8];
  std::snprintf(line, sizeof line, "~~%04x", flink.checksum);
  fwrmsg(line);
  logmsg(2, "--> %s", line);
  fdrainline();
  char verdict[FRDMAX + 1];
  long wait = 2L * ftimeout() + 1;
  if (freadmsg(verdict, static_cast<uint16_t>(wait > 65535 ? 65535 : wait)) != 0) return -1;
  logmsg(2, "<-- %s", verdict);
  if (verdict[0] == 'G') return 0;
  if (verdict[0] == 'R') return -2;
  return -1;
}

int ffilepkt() {
  flink.checksum = FCKSUM_START;
  logmsg(3, "ffilepkt: Checksum reset");
  return 0;
}

int freply(int code) {
  const char *verdict = code == 0 ? "G" : code == -2 ? "R" : "Q";
  logmsg(2, "--> %s", verdict);
  return fwrmsg(verdict);
}
