// Permissions files: the input is the whole file, loaded against a fixed
// host table (alpha, beta) and password file (fred).  When loading
// succeeds every entry's directory list must be sorted, and a few names
// are checked against each entry.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connect/currentcall.h"
#include "security/security.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/usertabl.h"

namespace {
std::string confdir;

void writefile(const std::string &name, const void *data, size_t size) {
  FILE *f = fopen((confdir + "/" + name).c_str(), "w");
  if (f == nullptr) abort();
  fwrite(data, 1, size, f);
  fclose(f);
}

void setup() {
  static FILE *sink = fopen("/dev/null", "w");
  logstate.stream = sink;
  logstate.debuglevel = 10;  // every trace message is formatted too
  // Memory-backed when there is one: the files are rewritten every run.
  char tmpl[] = "/dev/shm/velk-fuzz-permissn-XXXXXX";
  char fallback[] = "/tmp/velk-fuzz-permissn-XXXXXX";
  const char *made = mkdtemp(tmpl);
  if (made == nullptr) made = mkdtemp(fallback);
  if (made == nullptr) abort();
  confdir = made;
  const char systems[] = "alpha Any ACU 2400 1\nbeta Any ACU 2400 2\n";
  const char passwd[] = "fred:pw:1::Fred:/home/fred:uucp\n";
  writefile("systems", systems, strlen(systems));
  writefile("passwd", passwd, strlen(passwd));
}

// A list of more than 49 texts is a failure exit by design; keep the
// inputs below that (fields of a list are split at ":", VT and FF).
bool mayexit(const uint8_t *data, size_t size) {
  size_t seps = 0;
  for (size_t i = 0; i < size; i++)
    if (data[i] == ':' || data[i] == '\v' || data[i] == '\f') seps++;
  return seps >= 48;
}

void checkentry(SecurityEntry *entry) {
  for (size_t i = 1; i < entry->dirlist.size(); i++) {
    const DirAccess &a = entry->dirlist[i - 1], &b = entry->dirlist[i];
    int c = strcmp(a.path.c_str(), b.path.c_str());
    if (c > 0 || (c == 0 && a.mode >= b.mode)) abort();
  }
  currentcall.cursecurity = entry;
  for (const char *name : {"/pub/a/b", "/x", "rel/f", "C:/dos/f", "/", "/pub"})
    for (AccessMode mode : {READ, WRITE}) ValidateFile(name, mode);
  HostAllowed("alpha");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (confdir.empty()) setup();
  if (mayexit(data, size)) return 0;
  writefile("permissn", data, size);

  resetcurrentcall();
  resetsecurity();
  resetusertable();
  resethosttable();
  resetsettings();
  settings.confdir = confdir;
  settings.nodename = "mysys";
  settings.domain = "mysys.uucp";
  settings.mailbox = "postmaster";
  settings.pubdir = "/pub";
  if (LoadSecurity() == 1) {
    for (auto &entry : securitystate.entries) checkentry(entry.get());
    GetSecurity(checkname("beta"));
  }
  return 0;
}
