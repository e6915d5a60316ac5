// The input buffer of the stream protocols.
#include "proto/streamin.h"

#include <cstring>

#include "line/serial.h"
#include "support/logging.h"
#include "support/settings.h"

StreamInput streamin;

void resetstreamin() { streamin.pos = streamin.len = 0; }

// n is cut to what is unread; once everything is read, both indices go back to 0, so the next fill
// starts at the front.
void streamconsume(size_t n) {
  streamin.pos += n < streamavail() ? n : streamavail();
  if (streamin.pos == streamin.len) streamin.pos = streamin.len = 0;
}

// Clamped to 0..65535 to fit the uint16_t that sreadsome takes.
uint16_t streamtimeout() {
  int t = settings.packettimeout;
  return static_cast<uint16_t>(t < 0 ? 0 : t > 65535 ? 65535 : t);
}

int streamfill(const char *who) {
  StreamInput &s = streamin;
  // The buffer is compacted only when it is filled to its end and part of it has been read.
  if (s.len == STREAMBUF && s.pos > 0) {
    std::memmove(s.buf, s.buf + s.pos, s.len - s.pos);
    s.len -= s.pos;
    s.pos = 0;
  }
  if (s.len == STREAMBUF) return 0;  // full: the caller has what it can use
  long got = sreadsome(s.buf + s.len, STREAMBUF - s.len, streamtimeout());
  if (got > 0) {
    s.len += static_cast<size_t>(got);
    return 0;
  }
  // A read of 0 bytes is taken as a timeout and a negative one as a lost connection; both end in
  // -1.
  if (got == 0)
    logmsg(0, "%s: Timeout after %d seconds", who, settings.packettimeout);
  else
    logmsg(0, "%s: Connection lost", who);
  return -1;
}

int streamneed(size_t n, const char *who) {
  if (n > STREAMBUF) n = STREAMBUF;
  // Unread bytes move to the front only when n of them could not fit between pos and the end of
  // the buffer.
  if (streamin.pos > 0 && STREAMBUF - streamin.pos < n) {
    std::memmove(streamin.buf, streamdata(), streamavail());
    streamin.len -= streamin.pos;
    streamin.pos = 0;
  }
  while (streamavail() < n)
    if (streamfill(who) != 0) return -1;
  return 0;
}
