// The work scan of one neighbour: 10,000 queued work files under their
// stored (mapped) names, every grade, scrambled ages.  A whole scan lists
// the directory, reads each stored name back into its job name and grade,
// sorts the queue and opens each file in turn (bound 1 s); the first file
// is ready after the listing and the sort.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "connect/currentcall.h"
#include "connect/systems.h"
#include "support/import.h"
#include "support/jobname.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {

const char GRADES[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void queue(const std::string &spool, int files) {
  std::string dir = spool + "/kestrel/C";
  std::string cmd = "mkdir -p '" + dir + "'";
  if (system(cmd.c_str()) != 0) exit(1);
  for (int i = 0; i < files; i++) {
    uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
    std::string job = jobname('C', "kestrel", GRADES[h % 62], i % 10000);
    char local[IMPORTPATH_MAX];
    if (!importpath(local, job.c_str(), "kestrel")) exit(1);
    std::string path = spool + "/" + local;
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) exit(1);
    fprintf(f, "S /home/alice/f%d ~/f%d alice - D.kestrel%04d 0644\n", i, i, i % 10000);
    fclose(f);
    struct timespec t[2] = {{1000000000 + static_cast<time_t>(h % 100000), 0},
                            {1000000000 + static_cast<time_t>(h % 100000), 0}};
    utimensat(AT_FDCWD, path.c_str(), t, 0);
  }
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/velk-bench-scan-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string spool = tmpl;
  settings.spooldir = spool;
  settings.nodename = "osprey";
  logstate.debuglevel = 0;
  logstate.stream = fopen("/dev/null", "w");
  const int files = 10000;
  queue(spool, files);
  double bestfirst = 1e9, bestall = 1e9;
  for (int run = 0; run < 3; run++) {
    resetworkscan();
    auto t0 = std::chrono::steady_clock::now();
    if (scandir("kestrel") != 'e') return 1;
    auto t1 = std::chrono::steady_clock::now();
    int n = 1;
    while (scandir("kestrel") == 'e') n++;
    auto t2 = std::chrono::steady_clock::now();
    if (n != files) {
      fprintf(stderr, "scanned %d of %d\n", n, files);
      return 1;
    }
    double first = std::chrono::duration<double>(t1 - t0).count();
    double all = std::chrono::duration<double>(t2 - t0).count();
    if (first < bestfirst) bestfirst = first;
    if (all < bestall) bestall = all;
  }
  printf("work scan of %d files: first file after %.3f s, whole scan %.3f s (bound 1.000 s) %s\n",
         files, bestfirst, bestall, bestall < 1.0 ? "ok" : "OVER");
  std::string cmd = "rm -rf '" + spool + "'";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
