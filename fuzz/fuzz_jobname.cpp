// canonicalspoolname: any stored name, a remote chosen by the first byte,
// sometimes a character set of the input's own.  A name it gives back must
// map exactly to the stored name; a job name made by jobname() and mapped
// into a letter directory with the default character set must come back
// as itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/import.h"
#include "support/jobname.h"
#include "support/logging.h"
#include "support/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "w");
  logstate.stream = sink;
  logstate.debuglevel = 8;
  if (size < 4) return 0;
  static const char *const remotes[] = {"kestrel", "osprey", "averylongremotename", "k"};
  const char *remote = remotes[data[0] % 4];
  settings = Settings();
  settings.nodename = (data[0] & 0x40) ? "osprey" : "kestrelnest";
  std::string rest(reinterpret_cast<const char *>(data + 4), size - 4);
  rest = rest.substr(0, rest.find('\0'));
  std::string stored = rest;
  if (data[0] & 0x80) {
    size_t nl = rest.find('\n');
    if (nl != std::string::npos) {
      settings.charset = rest.substr(0, nl);
      stored = rest.substr(nl + 1);
    }
  }
  char letter = (data[1] & 1) ? 'C' : 'D';
  std::string dir = std::string(remote).substr(0, 8) + "/" + letter + "/";
  char local[IMPORTPATH_MAX];
  std::string name = canonicalspoolname(stored, letter, remote);
  if (!name.empty() && (!importpath(local, name.c_str(), remote) || dir + stored != local)) abort();

  // The round trip of a name the queueing tool makes: work files after the
  // remote, data files after the node.  (A small character set of the
  // input's own can make the computed name too long; it is then cut and
  // cannot come back.)
  if (settings.charset) return 0;
  std::string who = letter == 'C' ? remote : settext(settings.nodename);
  char grade = static_cast<char>(data[2]);
  if (!validgrade(grade)) return 0;
  std::string job = jobname(letter, who, grade, data[3] * 37);
  if (!importpath(local, job.c_str(), remote)) return 0;
  std::string mapped = local;
  if (mapped.compare(0, dir.size(), dir) != 0) return 0;
  if (canonicalspoolname(mapped.substr(dir.size()), letter, remote) != job) abort();
  return 0;
}
