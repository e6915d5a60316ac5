// Password files: the input is the whole file.  Every line shape reaches
// the field splitter and the table; the lookups afterwards must find the
// entries that loading kept, and the table must come out sorted.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/logging.h"
#include "support/settings.h"
#include "support/usertabl.h"

namespace {
std::string confdir;

void setup() {
  static FILE *sink = fopen("/dev/null", "w");
  logstate.stream = sink;
  logstate.debuglevel = 8;  // the table listing runs too
  // Memory-backed when there is one: the files are rewritten every run.
  char tmpl[] = "/dev/shm/velk-fuzz-passwd-XXXXXX";
  char fallback[] = "/tmp/velk-fuzz-passwd-XXXXXX";
  const char *made = mkdtemp(tmpl);
  if (made == nullptr) made = mkdtemp(fallback);
  if (made == nullptr) abort();
  confdir = made;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (confdir.empty()) setup();
  std::string path = confdir + "/passwd";
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) abort();
  fwrite(data, 1, size, f);
  fclose(f);

  resetusertable();
  resetsettings();
  settings.confdir = confdir;
  settings.mailbox = "postmaster";
  settings.pubdir = "/pub";
  loaduser();
  for (size_t i = 1; i < usertable.users.size(); i++)
    if (usercmp(usertable.users[i - 1].uid.c_str(), usertable.users[i].uid.c_str()) >= 0) abort();
  for (size_t i = 0; i < usertable.users.size(); i++) {
    std::string uid = usertable.users[i].uid;
    if (!uid.empty() && checkuser(uid.c_str()) != &usertable.users[i]) abort();
  }
  checkuser("Postmaster");
  return 0;
}
