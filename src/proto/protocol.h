// The table of packet protocol drivers and the current-protocol slots.
//
// Every operation returns 0 on success and -1 on failure; getpkt and eofpkt
// may also return -2, a request to send the whole file again.  The
// transfer code calls only the current-protocol slots (curproto) and never
// knows which protocol runs beneath.
#pragma once

#include <cstdint>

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

// Size of the buffer callers pass to rdmsg (longer messages are refused).
constexpr int MSGBUF = 256;

// The constant table: 'g', 'f', then the end row.
extern const ProtocolDriver protocols[];

// The operations of the selected row; valid from selection on.
extern ProtocolDriver curproto;

// File bytes per sendpkt; every openpk sets it (64 for both drivers).
extern uint16_t blocksize;
