// Arithmetic on unsigned numbers of a fixed number of bytes, most
// significant byte first, as used for computed spool file names.  The
// arithmetic is 16-bit wide by design: the factor of arbmult must be small
// enough that byte * factor + carry fits in 16 bits, or high bits are lost
// exactly as the computed names expect.
#pragma once

#include <cstddef>
#include <cstdint>

// number += value.  A carry out of the most significant byte is a failure
// exit.
void arbadd(unsigned char *number, uint16_t value, size_t digits);

// number *= factor.  A carry out of the most significant byte is a failure
// exit.
void arbmult(unsigned char *number, uint16_t factor, size_t digits);

// number /= divisor in place; *remainder gets the remainder.  Returns 1
// when the number was not zero before the division, else 0.  A divisor of
// 0 is a failure exit.
int arbdivide(unsigned char *number, uint16_t divisor, uint16_t *remainder, size_t digits);
