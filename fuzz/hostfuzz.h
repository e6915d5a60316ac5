// Shared set-up of the host-table fuzz targets: a configuration directory
// in memory-backed storage, a quiet log, and the checks every loaded table
// must pass.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"

inline const std::string &fuzzdir() {
  static std::string dir = [] {
    char tmpl[] = "/dev/shm/velk-fuzz-host-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    return std::string(tmpl);
  }();
  return dir;
}

inline void fuzzsetup() {
  static FILE *sink = fopen("/dev/null", "w");
  logstate.stream = sink;
  logstate.debuglevel = 8;  // format every message the loader and lookups write
  logstate.echo = false;
}

inline void fuzzwrite(const char *name, const uint8_t *data, size_t size) {
  FILE *f = fopen((fuzzdir() + "/" + name).c_str(), "wb");
  if (f == nullptr) abort();
  fwrite(data, 1, size, f);
  fclose(f);
}

inline void fuzzwrite(const char *name, const char *text) {
  fuzzwrite(name, reinterpret_cast<const uint8_t *>(text), std::char_traits<char>::length(text));
}

// Load the table from the files written and check what every table must be:
// sorted without duplicates, every entry found by its own name, the real
// hosts found by findhost, the lookups answering for names built from it.
inline void fuzzloadandcheck() {
  resethosttable();
  settings = Settings();
  settings.confdir = fuzzdir();
  settings.nodename = "osprey";
  settings.domain = "osprey.UUCP";
  settings.anonymouslogin = "Any";
  loadhost();
  const std::vector<HostEntry> &h = hosttable.hosts;
  for (size_t i = 0; i < h.size(); i++) {
    if (i > 0 && hostcmp(h[i - 1].name.c_str(), h[i].name.c_str(), std::string::npos) >= 0) abort();
    if (h[i].name.empty() && i > 0) abort();
    if (!h[i].name.empty() && searchname(h[i].name.c_str(), h[i].name.size()) != &h[i]) abort();
    HostEntry *real = findhost(h[i].name.c_str());
    if ((h[i].status >= HOST_KNOWN) != (real == &h[i])) abort();
    if (h[i].status >= HOST_KNOWN && !h[i].stats) abort();
    if (h[i].via.empty()) abort();
    if (!h[i].name.empty()) {
      checkname(h[i].name.c_str());
      checkname((h[i].name + ".UUCP").c_str());
      checkname(("x." + h[i].name).c_str());
    }
  }
  int walked = 0;
  for (HostEntry *e = walkhosts(1, HOST_GATEWAY); e != BADHOST; e = walkhosts(0, HOST_GATEWAY))
    walked++;
  (void)walked;
}
