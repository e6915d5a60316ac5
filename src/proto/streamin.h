// The input side shared by the stream protocols t and e, which leave
// checking and flow control to a reliable line.
//
// Bytes are read from the line in large pieces, whatever has arrived, into
// one buffer; the protocols parse their framing out of it.  Bytes read
// past the end of one unit (a command, a file) stay here for the next.
// Every wait lasts at most settings.packettimeout seconds; a failed wait
// is logged with the caller's name.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t STREAMBUF = 65536;

struct StreamInput {
  size_t pos = 0, len = 0;  // unread bytes are buf[pos .. len)
  char buf[STREAMBUF];
};

extern StreamInput streamin;

// Drop everything buffered (each stream protocol's openpk does).
void resetstreamin();

// The unread bytes and their count.
inline const char *streamdata() { return streamin.buf + streamin.pos; }
inline size_t streamavail() { return streamin.len - streamin.pos; }
// Mark n (at most streamavail()) bytes as used.
void streamconsume(size_t n);

// Read whatever arrives into the free space.  0 when bytes came; -1 after
// packettimeout seconds of silence, or when the line has gone (logged as
// "<who>: ...").
int streamfill(const char *who);
// Read until at least n (at most STREAMBUF) bytes are buffered; 0, or -1
// as streamfill.
int streamneed(size_t n, const char *who);

// packettimeout as the line service's unsigned seconds.
uint16_t streamtimeout();
