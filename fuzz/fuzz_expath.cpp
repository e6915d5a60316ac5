// expand_path: the first byte chooses the current directory, the home
// directory and the default extension; the rest is the name (at most 79
// characters, as the callers' buffers hold).  The result must fit its
// buffer and be refused or expanded, never overflow.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/expath.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/usertabl.h"

namespace {
bool ready = false;

void setup() {
  static FILE *sink = fopen("/dev/null", "w");
  logstate.stream = sink;
  // Memory-backed when there is one: the files are rewritten every run.
  char tmpl[] = "/dev/shm/velk-fuzz-expath-XXXXXX";
  char fallback[] = "/tmp/velk-fuzz-expath-XXXXXX";
  const char *made = mkdtemp(tmpl);
  if (made == nullptr) made = mkdtemp(fallback);
  if (made == nullptr) abort();
  std::string dir = made;
  FILE *f = fopen((dir + "/passwd").c_str(), "w");
  if (f == nullptr) abort();
  fputs("fred:pw:1::Fred:/home/fred:uucp\n", f);
  fprintf(f, "long:pw:2::Long:/%s:uucp\n", std::string(70, 'h').c_str());
  fclose(f);
  settings.confdir = dir;
  settings.mailbox = "postmaster";
  settings.pubdir = "/pub";
  ready = true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!ready) setup();
  if (size < 1) return 0;
  static const char *const curdirs[] = {nullptr, ".", "/cur", "C:\\Cur\\", ""};
  static const char *const homes[] = {"/pub", "C:\\PUB\\", "", nullptr};
  static const char *const exts[] = {nullptr, "txt", ""};
  const char *cur = curdirs[data[0] % 5];
  const char *home = homes[(data[0] / 5) % 4];
  const char *ext = exts[(data[0] / 20) % 3];

  char path[EXPATH_SIZE];
  size_t n = 0;
  for (size_t i = 1; i < size && n < EXPATH_SIZE - 1; i++)
    if (data[i] != '\0') path[n++] = static_cast<char>(data[i]);
  path[n] = '\0';
  char *r = expand_path(path, cur, home, ext);
  if (r != nullptr && (r != path || strlen(path) > EXPATH_SIZE - 1)) abort();
  return 0;
}
