/*
 * Escapes each byte on its own into printable text; a literal backslash is doubled, so every
 * single backslash in the output starts an escape.
 */
#include "support/showbytes.h"

#include <cstdio>

std::string showbytes(const char *data, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < ' ' || c >= 127) {
      // Eight bytes hold the four escape characters and the terminator.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
