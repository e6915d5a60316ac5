// The f protocol: a streaming protocol for seven-bit lines with XON/XOFF
// flow control.  It is the 'f' row of the protocol table (protocol.h).
//
// There are no packets, windows or acknowledgements on the line.  Command
// messages are plain lines ended by a carriage return.  File data is one
// stream of printable characters (encoding in fcodec.h); the sender ends a
// file with the checksum line "~~" + four lower-case hex digits + CR, and
// the receiver answers with a one-letter verdict line: "G" good, "R" send
// the whole file again, "Q" anything else (this program never sends Q).
// Errors are caught once per file, by the checksum, and cured by sending
// the whole file again.
//
// Every read waits at most settings.packettimeout seconds per byte.
// Results follow the protocol table: 0 success, -1 failure, -2 a request
// (sent or received) to send the whole file again.
#pragma once

#include <cstdint>

// The f link's state, shared by both directions (only one direction is
// active at a time).  Owned by this module; fopenpk starts it afresh.
struct FLinkState {
  uint16_t checksum = 0xFFFF;  // running checksum of the current file
  uint8_t prefix = 0;          // receiving: pending prefix character, 0 none
  bool eof = false;            // receiving: good checksum line read, "G" owed
  uint32_t queued = 0;         // sending: characters written since the last drain
};

extern FLinkState flink;

// Back to the start: checksum FFFF, no prefix pending, no end of file owed.
void resetflink();

// Size of the data block of fsendpkt/fgetpkt (fgetpkt's buffer needs this).
constexpr int FBLOCK = 64;
// Longest command message fwrmsg sends (a carriage return is added).
constexpr int FMSGMAX = 511;
// Longest command message frdmsg accepts (its buffer needs one more byte).
constexpr int FRDMAX = 255;

// Starts the link state afresh (resetflink), switches XON/XOFF flow control
// on (which empties the line's buffers), sets the block size to 64 and waits 2 seconds for the other side to do
// the same.  Always 0.
int fopenpk();

// Switches flow control off.  Always 0.
int fclosepk();

// Sends msg with one trailing line feed dropped and a carriage return
// added.  0; -1 (logged, nothing sent) when the text is longer than FMSGMAX.
int fwrmsg(const char *msg);

// Reads one command message up to a carriage return into msg (room for at
// least FRDMAX + 1 bytes), dropping control characters and bytes with bit 7
// set.  0 with the text; MSGTOOLONG (protocol.h) for a message longer than
// FRDMAX, read to its carriage return and discarded (its first FRDMAX
// characters are in msg); -1 on a time-out, or after MSGLONG_MAX characters
// without a carriage return (what was received is logged and left in msg).
int frdmsg(char *msg);

// Encodes and writes len (1..65535) data bytes, adding them to the running
// checksum.  0; -1 for a zero length or a write the line did not take.
int fsendpkt(const char *data, uint16_t len);

// Receives up to FBLOCK decoded bytes into data (room for FBLOCK bytes).
//   0, *len > 0   file data;
//   0, *len == 0  end of the file: the checksum was good and "G" was sent;
//   -1            the line was silent for packettimeout seconds (nothing
//                 is sent), or the verdict could not be sent;
//   -2            the file arrived damaged: "R" was sent and the sender
//                 will send the whole file again.  The receiving state is
//                 already reset for the new copy (checksum FFFF, no prefix).
// A damaged stream (a control character, a character that cannot follow a
// prefix, DEL as a prefix, a broken checksum line) is drained until the
// line has been silent for packettimeout seconds before "R" is sent.
int fgetpkt(char *data, int16_t *len);

// Ends the file being sent: writes the checksum line, waits until the line
// has sent what is queued, then reads the verdict.  0 for "G", -2 for "R",
// -1 for any other verdict or none.  The verdict is awaited for
// 2 * packettimeout + 1 seconds, since a receiver that found the stream
// damaged first waits for packettimeout seconds of silence.
int feofpkt();

// Resets the running checksum before a file.  Always 0.
int ffilepkt();

// Sends the verdict for code: "G" for 0, "R" for -2, "Q" otherwise.
// Returns what fwrmsg returns.
int freply(int code);
