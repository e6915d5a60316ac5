// The t protocol's operations.
#include <cstring>
#include <string>

#include "line/serial.h"
#include "proto/protocol.h"
#include "proto/streamin.h"
#include "proto/tproto.h"
#include "support/logging.h"

// The receive state that tgetpkt and tblockstart share: remaining counts the data bytes of the
// current block that have not yet been copied out, whether they are already buffered or still on
// the line.
TLinkState tlink;

// Both the block state and the buffered input are cleared, so a block cut off by a failed transfer
// is not carried into the next one.
void resettlink() {
  tlink = TLinkState();
  resetstreamin();
}

namespace {
// The bytes go through unsigned char so a byte of 0x80 or more does not sign-extend into the upper
// bits; bytes 00 00 04 00 give 1024.
uint32_t getbe32(const char *p) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

// Each cast keeps the low eight bits of its shift; 1024 becomes bytes 00 00 04 00, the inverse of
// getbe32.
void putbe32(char *p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

// Starts the next block: reads its header.  1 a data block, 0 the end of
// the file (header left unread when `keepend`), -1 failure.
int tblockstart(bool keepend) {
  if (streamneed(4, "tgetpkt") != 0) return -1;
  uint32_t n = getbe32(streamdata());
  // The length is checked before anything is consumed, so a length above TBLOCK fails the transfer
  // without touching remaining.
  if (n > static_cast<uint32_t>(TBLOCK)) {
    logmsg(0, "tgetpkt: Bad block length %lu", static_cast<unsigned long>(n));
    return -1;
  }
  // The zero header stays in the buffer so that the next tgetpkt call finds it and reports the end
  // by itself.
  if (n == 0 && keepend) return 0;
  streamconsume(4);
  tlink.remaining = n;
  return n > 0 ? 1 : 0;
}
}  // namespace

int topenpk() {
  resettlink();
  blocksize = TBLOCK;
  return 0;
}

int tclosepk() { return 0; }

int tfilepkt() { return 0; }

int twrmsg(const char *msg) {
  size_t len = std::strlen(msg);
  if (len > static_cast<size_t>(TCMDMAX)) {
    logmsg(0, "twrmsg: command of %zu characters is too long", len);
    return -1;
  }
  std::string out(msg, len);
  // Rounds up past the text, so at least one NUL is always sent: 511 characters give 512 bytes,
  // 512 give 1024, and an empty text gives 512 NULs.
  out.resize((len / TCMDUNIT + 1) * TCMDUNIT, '\0');
  // The write is not marked as followed by more, so it also sends whatever tsendpkt left held.
  return swritebulk(out.data(), out.size()) ? 0 : -1;
}

int treadcommand(std::string &text) {
  text.clear();
  for (;;) {
    if (streamneed(TCMDUNIT, "trdmsg") != 0) return -1;
    const char *block = streamdata();
    const void *nul = std::memchr(block, '\0', TCMDUNIT);
    size_t used = nul ? static_cast<size_t>(static_cast<const char *>(nul) - block) : TCMDUNIT;
    // For example, 15 full units hold 7680 characters; a 16th unit without a NUL would make 8192,
    // over TCMDMAX, while 511 characters and a NUL in it make exactly 8191.
    if (text.size() + used > static_cast<size_t>(TCMDMAX)) {
      logmsg(0, "trdmsg: no end of command within %d bytes", TCMDMAX);
      return -1;
    }
    text.append(block, used);
    // The whole unit goes, padding included, so the next command starts on a unit boundary.
    streamconsume(TCMDUNIT);
    if (nul) return 0;
  }
}

int trdmsg(char *msg) {
  std::string text;
  if (treadcommand(text) != 0) return -1;
  if (text.size() >= static_cast<size_t>(MSGBUF)) {
    logmsg(0, "trdmsg: command of %zu characters is too long: \"%.40s...\"", text.size(),
           text.c_str());
    // The command has already been read to its last unit, so the stream stays aligned even though
    // only its beginning is kept.
    std::memcpy(msg, text.c_str(), MSGBUF - 1);
    msg[MSGBUF - 1] = '\0';
    return MSGTOOLONG;
  }
  std::memcpy(msg, text.c_str(), text.size() + 1);
  return 0;
}

int tsendpkt(const char *data, uint16_t len) {
  // A zero-length header is the end-of-file marker, so it cannot be sent as data.
  if (len == 0) {
    logmsg(0, "tsendpkt: Internal error: zero length for packet");
    return -1;
  }
  char out[4 + TBLOCK];
  for (size_t done = 0; done < len;) {
    // For len 2500 the blocks are 1024, 1024 and 452 bytes.
    size_t n = len - done < static_cast<size_t>(TBLOCK) ? len - done : TBLOCK;
    putbe32(out, static_cast<uint32_t>(n));
    std::memcpy(out + 4, data + done, n);
    // The end block (teofpkt) or the next command sends what is held.
    if (!swritebulk(out, 4 + n, true)) return -1;
    done += n;
  }
  return 0;
}

int teofpkt() {
  static const char end[4] = {0, 0, 0, 0};
  logmsg(4, "teofpkt: sending the end of the file");
  return swritebulk(end, sizeof end) ? 0 : -1;
}

int tgetpkt(char *data, int16_t *len) {
  size_t filled = 0;
  while (filled < static_cast<size_t>(PKTBUF)) {
    if (tlink.remaining == 0) {
      // With data in hand, only a header that has fully arrived is looked at.
      if (filled > 0 && streamavail() < 4) break;
      int r = tblockstart(filled > 0);
      if (r < 0) return -1;
      if (r == 0) {
        if (filled > 0) break;  // the end is taken by the next call
        *len = 0;
        return 0;
      }
    }
    // The line is read only while nothing has been collected; otherwise the call returns what it
    // has.
    if (streamavail() == 0) {
      if (filled > 0) break;
      if (streamfill("tgetpkt") != 0) return -1;
    }
    // Takes the smallest of the block's remainder, the buffered bytes and the room left: remaining
    // 1024, 300 buffered and 4096 free give 300.
    size_t take = tlink.remaining;
    if (take > streamavail()) take = streamavail();
    if (take > PKTBUF - filled) take = PKTBUF - filled;
    std::memcpy(data + filled, streamdata(), take);
    streamconsume(take);
    tlink.remaining -= static_cast<uint32_t>(take);
    filled += take;
  }
  *len = static_cast<int16_t>(filled);
  return 0;
}
