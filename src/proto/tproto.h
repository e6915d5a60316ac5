// The t protocol: no checking at all, for reliable eight-bit lines (TCP).
// It is the 't' row of the protocol table (protocol.h) and is offered and
// chosen only where linereliable() holds.
//
// Wire format:
// - A command of C bytes goes as its text followed by NUL bytes up to the
//   next multiple of 512: exactly (C / 512 + 1) * 512 bytes.  The receiver
//   reads 512-byte blocks until one holds a NUL; the command is the text
//   before the first NUL.
// - A file goes as blocks of at most 1024 data bytes, each preceded by its
//   length in 4 bytes, most significant first; a block of length 0 ends
//   the file.  There are no acknowledgements: the conversation's CY/CN
//   says whether the file was stored.
//
// Each block goes to the line in one write of its header and data, marked
// as followed by more (so that TCP sends full packets rather than one per
// block; the end block sends what is held).  The receiver takes whatever
// has arrived (streamin.h), so one getpkt may return many blocks' data.  Results follow the protocol table: 0
// success, -1 failure (logged); eofpkt never asks for a resend.
#pragma once

#include <cstdint>
#include <string>

constexpr int TBLOCK = 1024;     // most data bytes in one file block
constexpr int TCMDUNIT = 512;    // commands are padded to a multiple of this
constexpr int TCMDMAX = 8191;    // longest command either side handles

struct TLinkState {
  uint32_t remaining = 0;  // receiving: data bytes of the current block not yet taken
};

extern TLinkState tlink;

// Back to the start (no block under way) and the input buffer emptied.
void resettlink();

// Starts afresh (resettlink) and sets the block size to TBLOCK.  Always 0.
int topenpk();
// Nothing to shut down.  Always 0.
int tclosepk();
// Sends msg padded with NULs as above, in one write.  -1 (logged, nothing
// sent) for a text longer than TCMDMAX, or when the line fails.
int twrmsg(const char *msg);
// Reads one command (the whole of it, whatever its length) into msg, which
// has room for MSGBUF bytes.  -1 on a time-out or a lost line; MSGTOOLONG
// for a command that does not fit (logged; its blocks are read to the end,
// so the next command is read intact; msg holds its beginning).
int trdmsg(char *msg);
// The framing of trdmsg without its size limit: the text of the next
// command.  -1 on a time-out, a lost line, or more than TCMDMAX bytes
// without a NUL.
int treadcommand(std::string &text);
// Sends len bytes (1..65535) as blocks of at most TBLOCK bytes.  -1 for a
// zero length (which would end the file) or when the line fails.
int tsendpkt(const char *data, uint16_t len);
// Receives up to PKTBUF data bytes into data: 0 with *len > 0 for data,
// 0 with *len == 0 at the end of the file; -1 on a time-out, a lost line
// or a block longer than TBLOCK.
int tgetpkt(char *data, int16_t *len);
// Sends the empty block that ends the file.  0, or -1 when the line fails.
int teofpkt();
// Nothing to prepare.  Always 0.
int tfilepkt();
