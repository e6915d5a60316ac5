// The table of packet protocol drivers and the current-protocol slots.
//
// Every operation returns 0 on success and -1 on failure; getpkt and eofpkt
// may also return -2, a request to send the whole file again, and rdmsg
// MSGTOOLONG for a message longer than its buffer.  The
// transfer code calls only the current-protocol slots (curproto) and never
// knows which protocol runs beneath.
#pragma once

#include <cstdint>
#include <string>

struct ProtocolDriver {
  char letter;  // 0 ends the table
  int (*getpkt)(char *data, int16_t *len);
  int (*sendpkt)(const char *data, uint16_t len);
  int (*openpk)();
  int (*closepk)();
  int (*rdmsg)(char *msg);  // msg has room for MSGBUF bytes
  int (*wrmsg)(const char *msg);
  int (*eofpkt)();
  int (*filepkt)();
};

// Size of the buffer callers pass to rdmsg.
constexpr int MSGBUF = 256;
// rdmsg's answer to a message of more than MSGBUF - 1 characters: the whole
// message was read and discarded, so the next rdmsg reads the next message;
// the buffer holds its first MSGBUF - 1 characters (enough to tell the verb
// and to log it).  A message still without its end after MSGLONG_MAX
// characters is not worth waiting for: rdmsg fails (-1) instead.
constexpr int MSGTOOLONG = -3;
constexpr int MSGLONG_MAX = 4096;

// Room of the buffer every getpkt fills, and the largest block size.
constexpr int PKTBUF = 16384;

// The constant table: 'g', 'f', 't', 'e', 'i', then the end row.  t and e
// do no checking of their own and run only on reliable lines (linereliable()
// of the port service).  i is used only with neighbours whose systems-file
// protocol field lists it (protocolasked), so a neighbour that was not set
// up for it never meets it.
extern const ProtocolDriver protocols[];

// Whether the protocol of `letter` may run on a line of this kind.
bool protocolfits(char letter, bool reliable);
// Whether the protocol of `letter` is offered and chosen only for
// neighbours whose systems-file protocol field lists it.
bool protocolasked(char letter);
// Whether the table has a row for `letter`.
bool protocolknown(char letter);
// The letters the answering side offers, in table order: every protocol
// that fits the line, those of protocolasked only when `field` (the
// caller's systems-file protocol field) lists them.
std::string protocoloffer(bool reliable, const std::string &field);

// The operations of the selected row; valid from selection on.
extern ProtocolDriver curproto;

// File bytes per sendpkt; every openpk sets it (64 for g and f, 1024 for
// t, 16384 for e).
extern uint16_t blocksize;

// Size in bytes of the file about to be sent, -1 when unknown.  The
// transfer code sets it as it reads the file's first block, before the
// first sendpkt (or the eofpkt of an empty file): the e protocol announces
// the size ahead of the data.
extern int64_t sendsize;
