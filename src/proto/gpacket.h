// Framing of the "g" packet protocol: one packet to bytes on the line and
// back.  Knows nothing of windows or retransmission (see glink.h).
//
// A packet is a 6-byte header (DLE, K, checksum low, checksum high, control
// byte C, K ^ low ^ high ^ C), followed for a data packet by 16 << K data
// bytes (always 64, K = 2, when we send).  K = 9 marks a control packet,
// whose checksum field is AAAAh - C.  A data packet's checksum field is
// AAAAh - (gchecksum(data, size) ^ C).  A short data packet (bit 6 of C)
// carries n < 64 meaningful bytes as: a count byte 64 - n, the n bytes,
// zeros to the end.
//
// The scan state (gscan) survives between grpack calls so that a time-out
// in the middle of a packet loses nothing; it lives for the whole program.
#pragma once

#include <cstdint>

constexpr int GPKTSIZE = 64;          // data bytes of every packet we send
constexpr int GHDRSIZE = 6;
constexpr uint16_t GMAGIC = 0xAAAA;

// Control packet types (the type field of C); 0 is a data packet.
enum GType {
  GDATA = 0, GCLOSE = 1, GRJ = 2, GSRJ = 3, GRR = 4, GINITC = 5, GINITB = 6, GINITA = 7
};

// Extra results of grpack besides 0 (data) and the control types.
constexpr int GCHKERR = 10;   // damaged packet (data checksum or control check field)
constexpr int GTIMEOUT = 11;  // not enough bytes within the time-out
constexpr int GBADSIZE = -5;  // size code other than 16, 32 or 64 bytes

struct GScan {
  unsigned char buf[GHDRSIZE + GPKTSIZE];  // header and one packet's data
  int count = 0;                           // bytes held in buf
  bool header = false;  // buf starts with a checked header whose data is due
};

extern GScan gscan;

// Empty the scan buffer (program start; tests).
void resetgscan();

// The data checksum over n bytes.
uint16_t gchecksum(const unsigned char *data, int n);

// Send one packet.  type 0 sends data: xxx its sequence number, yyy the
// acknowledgement, length the meaningful bytes (< 64 marks a short packet,
// whose layout data must already hold) and data the 64 bytes for the line.
// Other types send a control packet: yyy is its parameter for RJ and RR;
// INITA, INITB and INITC take their parameter from the link state.
void gwpack(int type, int yyy, int xxx, int length, const unsigned char *data);

// Receive one packet, waiting up to timeout seconds.  data must hold at
// least 65 bytes.  Returns 0 for data (yyy, xxx, length set; short packets
// already unpacked), C >> 3 for a control packet (length 0, xxx 0),
// GCHKERR, GTIMEOUT or GBADSIZE.  Counts re-syncs and bad headers into
// the link statistics.
int grpack(int *yyy, int *xxx, int *length, unsigned char *data, int timeout);
