// Framing of the "i" protocol: the 6-byte header, the CRC-32 of the data,
// building packets for the line and finding them in the incoming bytes.
//
// A packet is the header, then, when its length is not 0, the data and a
// CRC-32 of the data only, most significant byte first:
//
//   0  0x07
//   1  (seq << 3) | local channel
//   2  (ack << 3) | remote channel
//   3  (type << 5) | (caller << 4) | (length >> 8)
//   4  length & 0xFF                 (0 to 4095)
//   5  XOR of bytes 1 to 4
//
// The CRC is the reflected polynomial 0xEDB88320 with the initial value
// 0xFFFFFFFF and the result complemented (check value CBF43926 for the
// text "123456789").
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned char IINTRO = 0x07;
constexpr int IHDRSIZE = 6;
constexpr int ICRCSIZE = 4;
constexpr int IMAXDATA = 4095;
constexpr int ISEQ = 32;  // sequence numbers 0..31
constexpr int IMAXPACKET = IHDRSIZE + IMAXDATA + ICRCSIZE;

enum IType { IDATA = 0, ISYNC = 1, IACK = 2, INAK = 3, ISPOS = 4, ICLOSE = 5 };

// One packet's header fields.
struct IHeader {
  int type = IDATA;
  int seq = 0;      // 0..31
  int ack = 0;      // 0..31
  int local = 0;    // 0..7: the channel of the sender's job
  int remote = 0;   // 0..7: the channel of the receiver's job
  bool caller = false;
  int length = 0;   // 0..4095
};

uint32_t icrc32(const unsigned char *data, size_t len);

// Writes the packet into out (room for IMAXPACKET bytes); returns its size
// on the line.  data may be null when h.length is 0.
size_t ibuild(unsigned char *out, const IHeader &h, const unsigned char *data);

// The scanner of incoming bytes: bytes go in with ifeed (or straight into
// ispace/iadvance), packets come out of inext.
struct IScan {
  unsigned char buf[4 * IMAXPACKET];
  size_t pos = 0, len = 0;  // unread bytes are buf[pos .. len)
};

void resetiscan(IScan &s);
// Room for new bytes at the end of the buffer (after moving what is
// unread to its front); iadvance(n) records n bytes written there.
unsigned char *ispace(IScan &s, size_t *room);
void iadvance(IScan &s, size_t n);
// Appends what fits of n bytes; returns how many were taken.
size_t ifeed(IScan &s, const unsigned char *data, size_t n);

enum IScanResult {
  IS_NEED = 0,     // no whole packet yet: feed more bytes
  IS_PACKET = 1,   // *h and data hold a good packet
  IS_BADHDR = 2,   // bytes skipped that were no good header (one result per run of garbage)
  IS_BADCRC = 3,   // a header that checked, whose data did not: *h holds the header
};

// The next result from the unread bytes.  maxlen is the longest data this
// side accepts (a longer length is a bad header).  After garbage or a bad
// CRC the scan goes on from the byte after the failed 0x07, since a true
// header may hide there.  data must have room for maxlen bytes.
IScanResult inext(IScan &s, int maxlen, IHeader *h, unsigned char *data);

// After inext said IS_NEED: how many more bytes make the packet begun at
// the unread bytes whole (judged by its header when that is all there and
// checks); 1 when no packet is begun.  For a reader that would rather wait
// for the rest than wake at every arrival.  *length, when given, is the
// data length of the packet begun, -1 while its header is not whole.
size_t ineed(const IScan &s, int maxlen, int *length = nullptr);
