// importpath and ValidDOSName: any canonical name, a remote chosen by the
// first byte, and sometimes a character set of the input's own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/import.h"
#include "support/logging.h"
#include "support/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "w");
  logstate.stream = sink;
  logstate.debuglevel = 8;
  if (size < 1) return 0;
  static const char *const remotes[] = {"kestrel", "osprey", "", "averylongremotename", "D", "k"};
  const char *remote = remotes[data[0] % 6];
  settings = Settings();
  settings.nodename = (data[0] & 0x40) ? "osprey" : "kestrelnest";
  std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  rest = rest.substr(0, rest.find('\0'));
  std::string canonical = rest;
  if (data[0] & 0x80) {
    // "charset<newline>canonical"
    size_t nl = rest.find('\n');
    if (nl != std::string::npos) {
      settings.charset = rest.substr(0, nl);
      canonical = rest.substr(nl + 1);
    }
  }
  char local[IMPORTPATH_MAX];
  std::memset(local, 'Z', sizeof local);
  bool ok = importpath(local, canonical.c_str(), remote);
  size_t len = strnlen(local, sizeof local);
  if (len >= sizeof local) abort();
  if (!ok && len != 0) abort();
  if (ok && canonical.find('/') == std::string::npos) {
    // The remote's directory, an optional letter directory, an 8.3 name.
    size_t h = std::min<size_t>(std::strlen(remote), 8);
    if (std::strncmp(local, remote, h) != 0 || local[h] != '/') abort();
    if (len > h + 1 + 2 + 12) abort();
  }
  if (ok && canonical.find('/') != std::string::npos && len > canonical.size()) abort();
  ValidDOSName(canonical.c_str());
  return 0;
}
