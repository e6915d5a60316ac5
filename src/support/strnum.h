// The standard text-to-number conversion used for configuration values and
// command-line numbers: leading white space and one sign are allowed, the
// conversion stops at the first character that is not a decimal digit, and
// text without leading digits reads as 0.  Values beyond the range of long
// are clamped (never undefined, whatever the text).
#pragma once

#include <cstdint>

long atonum(const char *text);

// The same, narrowed to 16 bits the way a 16-bit int store would keep it
// (the low 16 bits, two's complement).
int16_t atonum16(const char *text);
