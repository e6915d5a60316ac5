// The e protocol: no checking, for reliable eight-bit lines (TCP).  It is
// the 'e' row of the protocol table (protocol.h) and is offered and chosen
// only where linereliable() holds.
//
// Wire format:
// - A command is its text followed by one NUL byte.
// - A file is its size in ASCII decimal, padded with NUL bytes to exactly
//   ESIZEFIELD bytes, followed by exactly that many bytes of data; there
//   is no end marker and no acknowledgement (the conversation's CY/CN says
//   whether the file was stored).
//
// The sender announces sendsize (protocol.h) before the first data and
// then sends exactly that many bytes: a file that grew or shrank while it
// was sent ends the conversation (logged), since the receiver cannot tell.
// The receiver never reads past the end of a file.  Results follow the
// protocol table: 0 success, -1 failure (logged); eofpkt never asks for a
// resend.
#pragma once

#include <cstdint>

constexpr int EBLOCK = 16384;     // file bytes per sendpkt
constexpr int ESIZEFIELD = 20;    // the size field before a file's data
constexpr int EMSGMAX = 8191;     // longest command either side handles

struct ELinkState {
  // sending
  bool announced = false;  // the size field of the current file has gone
  int64_t sent = 0;        // data bytes sent of the current file
  // receiving
  bool sizeknown = false;  // the size field of the current file was read
  int64_t remaining = 0;   // data bytes of the current file still to come
};

extern ELinkState elink;

// Back to the start and the input buffer emptied.
void resetelink();

// Parses a size field of ESIZEFIELD bytes: decimal digits (at least one,
// at most 18) followed only by NULs.  The size, or -1 for anything else.
int64_t esizefield(const char *field);

// Starts afresh (resetelink) and sets the block size to EBLOCK.  Always 0.
int eopenpk();
// Nothing to shut down.  Always 0.
int eclosepk();
// Sends the text and its NUL in one write.  -1 (logged, nothing sent) for
// a text longer than EMSGMAX, or when the line fails.
int ewrmsg(const char *msg);
// Reads one command up to its NUL into msg (room for MSGBUF bytes).  -1 on
// a time-out, a lost line, or no NUL within EMSGMAX bytes; MSGTOOLONG for a
// command that does not fit (logged; read to its NUL, so the next one is
// intact; msg holds its beginning).
int erdmsg(char *msg);
// Sends len (1..65535) data bytes, the size field first when the file has
// not begun.  -1 when sendsize is unknown, when the bytes would pass the
// size announced, or when the line fails.
int esendpkt(const char *data, uint16_t len);
// Receives up to PKTBUF data bytes: 0 with *len > 0 for data, 0 with
// *len == 0 once the announced size has arrived; -1 on a time-out, a lost
// line or a bad size field.
int egetpkt(char *data, int16_t *len);
// Ends the file being sent (announcing a size of 0 for an empty file).
// 0; -1 when fewer bytes went than announced or the line fails.
int eeofpkt();
// Forgets the previous file's state in both directions.  Always 0.
int efilepkt();
