// Fixed-size arbitrary-precision arithmetic for computed file names.
#include "support/arbmath.h"

#include "support/logging.h"

void arbadd(unsigned char *number, uint16_t value, size_t digits) {
  uint16_t carry = value;
  // The value enters at the last (least significant) byte and the carry moves toward byte 0,
  // stopping once it is zero: 0x00 0xFF plus 1 gives 0x01 0x00.
  for (size_t i = digits; i > 0 && carry != 0; i--) {
    uint16_t t = static_cast<uint16_t>(number[i - 1] + carry);
    number[i - 1] = static_cast<unsigned char>(t & 0xff);
    carry = static_cast<uint16_t>(t >> 8);
  }
  if (carry != 0) {
    logmsg(0, "arbadd: number overflow");
    FATALEXIT();
  }
}

void arbmult(unsigned char *number, uint16_t factor, size_t digits) {
  uint16_t carry = 0;
  for (size_t i = digits; i > 0; i--) {
    // Worked example: 0x01 0x80 times 3 gives 0x80 with carry 1, then 0x01*3+1, so 0x04 0x80.
    uint16_t t = static_cast<uint16_t>(number[i - 1] * factor + carry);
    number[i - 1] = static_cast<unsigned char>(t & 0xff);
    carry = static_cast<uint16_t>(t >> 8);
  }
  if (carry != 0) {
    logmsg(0, "arbmult: number overflow");
    FATALEXIT();
  }
}

int arbdivide(unsigned char *number, uint16_t divisor, uint16_t *remainder, size_t digits) {
  if (divisor == 0) {
    logmsg(0, "arbdivide: division by zero");
    FATALEXIT();
  }
  uint32_t rem = 0;
  int nonzero = 0;
  // Division runs from the most significant byte; rem*256+byte stays below divisor*256, so it fits
  // 32 bits, and nonzero looks at each byte before it is replaced.
  for (size_t i = 0; i < digits; i++) {
    if (number[i] != 0) nonzero = 1;
    uint32_t t = rem * 256 + number[i];
    rem = t % divisor;
    number[i] = static_cast<unsigned char>(t / divisor);
  }
  *remainder = static_cast<uint16_t>(rem);
  return nonzero;
}
