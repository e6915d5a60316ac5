// The e protocol's operations.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "line/serial.h"
#include "proto/eproto.h"
#include "proto/protocol.h"
#include "proto/streamin.h"
#include "support/logging.h"

// Shared by both directions of the e protocol: announced and sent track the file being sent, and
// sizeknown and remaining track the file being received; efilepkt clears all four between files.
ELinkState elink;

void resetelink() {
  elink = ELinkState();
  resetstreamin();
}

namespace {
// The size field of the current file, into out (ESIZEFIELD bytes).
bool announce(char *out) {
  // A negative sendsize means the size is unknown, and nothing can be announced without it.
  if (sendsize < 0) {
    logmsg(0, "esendpkt: size of the file unknown, cannot send it");
    return false;
  }
  // Zeroing first pads the field with NULs after the decimal digits, as esizefield requires.
  std::memset(out, 0, ESIZEFIELD);
  std::snprintf(out, ESIZEFIELD, "%" PRId64, sendsize);
  elink.announced = true;
  elink.sent = 0;
  logmsg(4, "esendpkt: file of %" PRId64 " bytes", sendsize);
  return true;
}

// Reads the size field of the file being received.
int readsize() {
  // The whole field must be buffered before it is parsed, and it is consumed only once it has
  // parsed.
  if (streamneed(ESIZEFIELD, "egetpkt") != 0) return -1;
  int64_t size = esizefield(streamdata());
  if (size < 0) {
    logmsg(0, "egetpkt: Bad size field \"%.*s\"", ESIZEFIELD, streamdata());
    return -1;
  }
  streamconsume(ESIZEFIELD);
  elink.sizeknown = true;
  elink.remaining = size;
  logmsg(4, "egetpkt: file of %" PRId64 " bytes", size);
  return 0;
}
}  // namespace

int64_t esizefield(const char *field) {
  int64_t size = 0;
  int digits = 0;
  // Stops at the first non-digit; a nineteenth digit is refused, so the value always fits in
  // int64_t. Example: "42" followed by 18 NULs gives 42.
  while (digits < ESIZEFIELD && field[digits] >= '0' && field[digits] <= '9') {
    if (digits == 18) return -1;
    size = size * 10 + (field[digits] - '0');
    digits++;
  }
  if (digits == 0) return -1;
  // Anything but NUL after the digits, such as "12a", fails.
  for (int i = digits; i < ESIZEFIELD; i++)
    if (field[i] != '\0') return -1;
  return size;
}

int eopenpk() {
  resetelink();
  blocksize = EBLOCK;
  return 0;
}

int eclosepk() { return 0; }

int efilepkt() {
  elink.announced = false;
  elink.sent = 0;
  elink.sizeknown = false;
  elink.remaining = 0;
  return 0;
}

int ewrmsg(const char *msg) {
  size_t len = std::strlen(msg);
  if (len > static_cast<size_t>(EMSGMAX)) {
    logmsg(0, "ewrmsg: command of %zu characters is too long", len);
    return -1;
  }
  // len + 1 takes the terminating NUL, so the command and its end go in one write.
  return swritebulk(msg, len + 1) ? 0 : -1;
}

int erdmsg(char *msg) {
  std::string text;
  for (;;) {
    if (streamavail() == 0 && streamfill("erdmsg") != 0) return -1;
    const char *p = streamdata();
    const void *nul = std::memchr(p, '\0', streamavail());
    // Without a NUL, every buffered byte belongs to the command and the loop refills.
    size_t used = nul ? static_cast<size_t>(static_cast<const char *>(nul) - p) : streamavail();
    if (text.size() + used > static_cast<size_t>(EMSGMAX)) {
      logmsg(0, "erdmsg: no end of command within %d bytes", EMSGMAX);
      return -1;
    }
    text.append(p, used);
    // The NUL is consumed too, so the next command starts at the next byte.
    streamconsume(nul ? used + 1 : used);
    if (nul) break;
  }
  if (text.size() >= static_cast<size_t>(MSGBUF)) {
    logmsg(0, "erdmsg: command of %zu characters is too long: \"%.40s...\"", text.size(),
           text.c_str());
    // An over-long command has still been read through its NUL; only its first MSGBUF - 1 bytes
    // are kept.
    std::memcpy(msg, text.c_str(), MSGBUF - 1);
    msg[MSGBUF - 1] = '\0';
    return MSGTOOLONG;
  }
  std::memcpy(msg, text.c_str(), text.size() + 1);
  return 0;
}

int esendpkt(const char *data, uint16_t len) {
  if (len == 0) {
    logmsg(0, "esendpkt: Internal error: zero length for packet");
    return -1;
  }
  char field[ESIZEFIELD];
  // Taken before announce sets announced.
  bool first = !elink.announced;
  if (first && !announce(field)) return -1;
  // Checked before counting. For example, with sendsize 100 and sent 90, a len of 20 would make
  // 110 and is refused.
  if (elink.sent + len > sendsize) {
    logmsg(0, "esendpkt: file grew past the %" PRId64 " bytes announced", sendsize);
    return -1;
  }
  elink.sent += len;
  // Both held back by the system to fill whole packets; eeofpkt sends the rest.
  if (first && !swritebulk(field, ESIZEFIELD, true)) return -1;
  return swritebulk(data, len, true) ? 0 : -1;
}

int eeofpkt() {
  char field[ESIZEFIELD];
  if (!elink.announced) {
    // An empty file still sends its size field, announcing 0 bytes.
    if (!announce(field)) return -1;
    if (!swritebulk(field, ESIZEFIELD)) return -1;
  }
  sflush();
  // The check comes after the flush, so the field and data already went even on failure.
  if (elink.sent != sendsize) {
    logmsg(0, "eeofpkt: file ended after %" PRId64 " of the %" PRId64 " bytes announced",
           elink.sent, sendsize);
    return -1;
  }
  return 0;
}

int egetpkt(char *data, int16_t *len) {
  if (!elink.sizeknown && readsize() != 0) return -1;
  if (elink.remaining == 0) {
    // Cleared so that a later call reads the next file's size field.
    elink.sizeknown = false;
    *len = 0;
    return 0;
  }
  // Capped at both PKTBUF and the bytes still due, so nothing of a following command is taken.
  // Example: 5 remaining reads 5.
  size_t want = elink.remaining < PKTBUF ? static_cast<size_t>(elink.remaining) : PKTBUF;
  size_t got = 0;
  // Bytes already buffered, for example those that arrived with the size field, are used before
  // the line is read.
  if (streamavail() > 0) {
    got = want < streamavail() ? want : streamavail();
    std::memcpy(data, streamdata(), got);
    streamconsume(got);
  } else {
    // Straight from the line into the caller's buffer, never past the file.
    long n = sreadsome(data, want, streamtimeout());
    if (n <= 0) {
      if (n == 0)
        logmsg(0, "egetpkt: Timeout after %d seconds", static_cast<int>(streamtimeout()));
      else
        logmsg(0, "egetpkt: Connection lost");
      return -1;
    }
    got = static_cast<size_t>(n);
  }
  elink.remaining -= static_cast<int64_t>(got);
  *len = static_cast<int16_t>(got);
  return 0;
}
