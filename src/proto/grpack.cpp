// The receiving half of the "g" framing: find, check and unpack one packet
// in the incoming byte stream.
#include <cstring>
#include <ctime>

#include "line/serial.h"
#include "proto/glink.h"
#include "proto/gpacket.h"
#include "support/logging.h"

GScan gscan;

void resetgscan() { gscan = GScan(); }

namespace {
constexpr unsigned char DLE = 0x10;

void dropfront(int n) {
  if (n >= gscan.count) {
    gscan.count = 0;
    return;
  }
  std::memmove(gscan.buf, gscan.buf + n, static_cast<size_t>(gscan.count - n));
  gscan.count -= n;
}

// Scan for a header whose check byte is right; false on a time-out, with
// whatever arrived kept in the scan buffer for the next call.
bool findheader(int timeout) {
  time_t first = 0;
  bool readyet = false;
  for (;;) {
    int need = GHDRSIZE - gscan.count;
    if (need > 0) {
      long wait = timeout;
      if (readyet) {
        long spent = static_cast<long>(time(nullptr) - first);
        // Bytes that keep coming without forming a header end the call as
        // a time-out would: the engine counts it as an error.
        if (spent > timeout) return false;
        wait = timeout - spent;
      } else {
        first = time(nullptr);
        readyet = true;
      }
      if (sread(reinterpret_cast<char *>(gscan.buf) + gscan.count, static_cast<uint16_t>(need),
                static_cast<uint16_t>(wait)) < need)
        return false;
      gscan.count += need;
    }
    logmsg(10, "grpack: Have %d characters after reading %d", gscan.count, need);
    const unsigned char *dle =
        static_cast<const unsigned char *>(std::memchr(gscan.buf, DLE, static_cast<size_t>(gscan.count)));
    if (dle == nullptr) {
      gscan.count = 0;
    } else if (dle != gscan.buf) {
      dropfront(static_cast<int>(dle - gscan.buf));
      glink.stats.resyncs++;
    }
    if (gscan.count < GHDRSIZE) continue;
    const unsigned char *h = gscan.buf;
    unsigned x = h[1] ^ h[2] ^ h[3] ^ h[4] ^ h[5];
    logmsg(x == 0 ? 10 : 2, "prpkt %02x %02x %02x %02x %02x .. %02x ", h[1], h[2], h[3], h[4], h[5], x);
    if (x == 0) {
      gscan.header = true;
      return true;
    }
    glink.stats.badheaders++;
    logmsg(2, "*** bad pkt header ***");
    dropfront(1);
  }
}

int controlpacket(int *yyy, int *xxx, int *length, unsigned char *data) {
  const unsigned char *h = gscan.buf;
  unsigned c = h[4];
  gscan.header = false;
  // Every sender puts AAAAh - C in the checksum field.  A header damaged
  // so that its check byte still agrees must not pass as an acknowledgement
  // the other side never sent, so the field is checked like a data checksum.
  uint16_t rec = static_cast<uint16_t>(h[2] | (h[3] << 8));
  if (rec != static_cast<uint16_t>(GMAGIC - c)) {
    logmsg(4, "*** checksum error ***");
    dropfront(GHDRSIZE);
    return GCHKERR;
  }
  data[0] = '\0';
  *length = 0;
  *yyy = static_cast<int>(c & 7);
  *xxx = 0;
  gscan.count = 0;
  logmsg(5, "receive packet type %d, yyy=%d, xxx=%d, len=%d", static_cast<int>(c >> 3), *yyy, *xxx, 0);
  logmsg(13, " checksum rec=%04x comp=%04x\ndata=|%.*s|", 0, 0, 0, "");
  return static_cast<int>(c >> 3);
}

// A damaged data packet: its data become the scan buffer, for a true
// header may hide in them.
int damaged(const unsigned char *data, int size) {
  logmsg(4, "*** checksum error ***");
  std::memcpy(gscan.buf, data, static_cast<size_t>(size));
  gscan.count = size;
  return GCHKERR;
}

int datapacket(int *yyy, int *xxx, int *length, unsigned char *data, int timeout) {
  unsigned k = gscan.buf[1];
  unsigned c = gscan.buf[4];
  int size = k + 4 < 16 ? 1 << (k + 4) : 0;
  if (size == 0 || size > GPKTSIZE) {
    logmsg(0, "grpack: Invalid packet size %d (%d)", size, static_cast<int>(k));
    gscan.count = 0;
    gscan.header = false;
    return GBADSIZE;
  }
  int have = gscan.count - GHDRSIZE;
  if (have > size) have = size;
  int need = size - have;
  if (need > 0) {
    uint16_t got = sread(reinterpret_cast<char *>(data) + have, static_cast<uint16_t>(need),
                         static_cast<uint16_t>(timeout));
    if (got < need) {
      // The line ended inside the packet: the rest never comes.  What came
      // of it goes, so that the line reads as gone (else every pass would
      // find the same part of a packet at once, and spin).
      if (lineended()) {
        if (got > 0) sread(reinterpret_cast<char *>(data) + have, got, 0);
        gscan.count = 0;
        gscan.header = false;
      }
      return GTIMEOUT;
    }
  }
  if (have > 0) std::memcpy(data, gscan.buf + GHDRSIZE, static_cast<size_t>(have));
  gscan.header = false;
  *xxx = static_cast<int>((c & 0x3F) >> 3);
  *yyy = static_cast<int>(c & 7);
  uint16_t rec = static_cast<uint16_t>(gscan.buf[2] | (gscan.buf[3] << 8));
  uint16_t comp = static_cast<uint16_t>(GMAGIC - (gchecksum(data, size) ^ (c | 0x80)));
  if (comp != rec) return damaged(data, size);
  *length = size;
  if (c & 0x40) {
    // A count byte of 0 or beyond the packet would claim bytes that are
    // not there: such a packet is refused like a damaged one.
    int skip = data[0];
    if (skip == 0 || skip > size) return damaged(data, size);
    *length = size - skip;
    std::memmove(data, data + 1, static_cast<size_t>(size - 1));
  }
  gscan.count = 0;
  logmsg(5, "receive packet type %d, yyy=%d, xxx=%d, len=%d", 0, *yyy, *xxx, *length);
  if (logdata(13))
    logmsg(13, " checksum rec=%04x comp=%04x\ndata=|%.*s|", rec, comp, size, reinterpret_cast<const char *>(data));
  return 0;
}
}  // namespace

int grpack(int *yyy, int *xxx, int *length, unsigned char *data, int timeout) {
  if (!gscan.header && !findheader(timeout)) return GTIMEOUT;
  if (gscan.buf[1] == 9) return controlpacket(yyy, xxx, length, data);
  return datapacket(yyy, xxx, length, data, timeout);
}
