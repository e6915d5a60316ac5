// Untrusted bytes shown in a log line: printable ASCII as it is, a
// backslash doubled, CR, LF and tab as \r, \n and \t, every other byte as
// \xHH.  The result holds only printable ASCII.
#pragma once

#include <cstddef>
#include <string>

std::string showbytes(const char *data, size_t length);
inline std::string showbytes(const std::string &s) { return showbytes(s.data(), s.size()); }
