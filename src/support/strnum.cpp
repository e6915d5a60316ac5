/*
 * Wraps strtol with a null check; the 16-bit form keeps only the low bits.
 */
#include "support/strnum.h"

#include <cstdlib>

long atonum(const char *text) {
  if (text == nullptr) return 0;
  return std::strtol(text, nullptr, 10);
}

int16_t atonum16(const char *text) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long>(atonum(text))));
}
