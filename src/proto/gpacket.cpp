// Packet checksum and the sending half of the "g" framing.
#include "proto/gpacket.h"

#include "line/serial.h"
#include "proto/glink.h"
#include "support/logging.h"

// Each byte rotates sum left one bit and adds the byte; x accumulates sum XOR a countdown from n,
// and whenever the addition did not raise sum, x is folded in. gwpack always passes GPKTSIZE
// bytes, so padding counts.
uint16_t gchecksum(const unsigned char *data, int n) {
  uint16_t sum = 0xFFFF, x = 0, t = static_cast<uint16_t>(n);
  for (int i = 0; i < n; i++) {
    sum = static_cast<uint16_t>((sum << 1) | (sum >> 15));
    uint16_t t1 = sum;
    sum = static_cast<uint16_t>(sum + data[i]);
    x = static_cast<uint16_t>(x + (sum ^ t));
    if (sum <= t1) sum ^= x;
    t--;
  }
  return sum;
}

void gwpack(int type, int yyy, int xxx, int length, const unsigned char *data) {
  logmsg(5, "send packet type %d, yyy=%d, xxx=%d, len=%d", type, yyy, xxx, length);
  type &= 7;
  unsigned c = static_cast<unsigned>(type) << 3;
  switch (type) {
    case GDATA:
      // Example: xxx 2, yyy 5, a full packet: 0x80 + 0x10 + 5 = 0x95; a short one also sets 0x40.
      c = 0x80 + ((xxx & 7) << 3) + (yyy & 7);
      if (length < GPKTSIZE) c |= 0x40;
      if (logdata(7))
        logmsg(7, "data=|%.*s|", length < GPKTSIZE ? length + 1 : length, reinterpret_cast<const char *>(data));
      break;
    case GRJ:
    case GRR: c += yyy & 7; break;
    case GINITC: c += glink.window & 7; break;
    case GINITB: c += 1; break;
    case GINITA: c += glink.ownwindow & 7; break;
    default: break;
  }
  unsigned char k;
  uint16_t sum;
  // hdr[1] is 9 for every control packet and 2 for data; a control packet's check value depends
  // only on its control byte.
  if (type != GDATA) {
    k = 9;
    sum = static_cast<uint16_t>(GMAGIC - c);
  } else {
    k = 2;
    sum = static_cast<uint16_t>(GMAGIC - (gchecksum(data, GPKTSIZE) ^ c));
  }
  unsigned char hdr[GHDRSIZE];
  hdr[0] = 0x10;
  hdr[1] = k;
  hdr[2] = static_cast<unsigned char>(sum & 0xFF);
  hdr[3] = static_cast<unsigned char>(sum >> 8);
  hdr[4] = static_cast<unsigned char>(c);
  // The last header byte is the XOR of bytes 1 to 4, letting the receiver check the header on its
  // own.
  hdr[5] = static_cast<unsigned char>(hdr[1] ^ hdr[2] ^ hdr[3] ^ hdr[4]);
  swrite(reinterpret_cast<const char *>(hdr), GHDRSIZE);
  // Data always goes out as GPKTSIZE bytes; a short packet's true length is carried inside them.
  if (type == GDATA) swrite(reinterpret_cast<const char *>(data), GPKTSIZE);
}
