// Names against the grants: the input is a name (at most 79 characters).
// Against a fixed entry (/pub granted both ways, /pub/private denied,
// the root readable) every spelling of a name must get the answer of its
// normalised form, normalising twice changes nothing, and a grant names a
// directory and a rest that put together give the normalised name back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connect/currentcall.h"
#include "security/security.h"
#include "support/logging.h"

namespace {

SecurityEntry entry;

void setup() {
  static FILE *sink = fopen("/dev/null", "w");
  logstate.stream = sink;
  logstate.debuglevel = 0;
  entry.request = true;
  entry.dirlist = {{"", READ, 1}, {"/pub", READ, 1}, {"/pub", WRITE, 1},
                   {"/pub/private", READ, 0}, {"/pub/private", WRITE, 0}};
  currentcall.cursecurity = &entry;
}

void check(const std::string &name, AccessMode mode) {
  std::string normal = normalizepath(name.c_str());
  if (normalizepath(normal.c_str()) != normal) abort();
  if (normal.find("//") != std::string::npos || normal.find("/./") != std::string::npos) abort();
  if (normal.size() >= 2 && normal.compare(normal.size() - 2, 2, "/.") == 0) abort();
  GrantedPath g;
  int verdict = ValidateFile(name.c_str(), mode, &g);
  // Normalising never lengthens a name, so the normal form is checked too.
  if (normal.size() > name.size()) abort();
  if (verdict != ValidateFile(normal.c_str(), mode)) abort();
  if (verdict == 1) {
    if (g.name != normal) abort();
    std::string whole = g.base == "/" ? "/" + g.below : g.base + "/" + g.below;
    if (whole != normal) abort();
    // Nothing granted lies in the private directory.
    if (normal.compare(0, 13, "/pub/private/") == 0) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (setup(), true);
  (void)ready;
  if (size > VALIDATE_NAME_MAX) return 0;
  std::string name(reinterpret_cast<const char *>(data), size);
  if (name.find('\0') != std::string::npos) return 0;
  check(name, READ);
  check(name, WRITE);
  return 0;
}
