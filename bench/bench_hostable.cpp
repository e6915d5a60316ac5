// Loading the host table: a systems file of 1,000 neighbours and a routing
// file of 100,000 names (bound 0.3 s), and how the time grows from 10,000
// to 100,000 routing names.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {

std::string dir;

// A name that does not sort in the order it was written.
std::string scrambled(const char *prefix, uint32_t i) {
  uint32_t h = i * 2654435761u;
  char buf[64];
  snprintf(buf, sizeof buf, "%s%08x%u", prefix, h, i);
  return buf;
}

void writefiles(int neighbours, int routes) {
  FILE *f = fopen((dir + "/systems").c_str(), "w");
  for (int i = 0; i < neighbours; i++)
    fprintf(f, "%s Any ACU 9600 5550%04d ogin: uucp ssword: secret\n",
            scrambled("n", static_cast<uint32_t>(i)).c_str(), i % 10000);
  fclose(f);
  f = fopen((dir + "/hostpath").c_str(), "w");
  for (int i = 0; i < routes; i++) {
    std::string name = scrambled("r", static_cast<uint32_t>(i));
    std::string via = scrambled("n", static_cast<uint32_t>(i % neighbours));
    switch (i % 4) {
      case 0: fprintf(f, "%s %s\n", name.c_str(), via.c_str()); break;
      case 1: fprintf(f, "%s = %s\n", name.c_str(), via.c_str()); break;
      case 2: fprintf(f, "%s | %s Another Name\n", name.c_str(), via.c_str()); break;
      default: fprintf(f, "*.%s.example = %s\n", name.c_str(), via.c_str()); break;
    }
  }
  fclose(f);
}

double cpubest = 0;  // processor time of the best load (the machine may be busy)

// Best of a few loads, in seconds of wall time.
double loadtime(int neighbours, int routes) {
  writefiles(neighbours, routes);
  double best = 1e9;
  for (int run = 0; run < 3; run++) {
    resethosttable();
    std::clock_t c0 = std::clock();
    auto t0 = std::chrono::steady_clock::now();
    size_t n = loadhost();
    auto t1 = std::chrono::steady_clock::now();
    std::clock_t c1 = std::clock();
    if (n != static_cast<size_t>(neighbours + routes + 2)) {
      fprintf(stderr, "unexpected count %zu\n", n);
      exit(1);
    }
    double s = std::chrono::duration<double>(t1 - t0).count();
    if (s < best) {
      best = s;
      cpubest = static_cast<double>(c1 - c0) / CLOCKS_PER_SEC;
    }
  }
  return best;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/velk-bench-host-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  dir = tmpl;
  settings.confdir = dir;
  settings.nodename = "osprey";
  settings.domain = "osprey.UUCP";
  logstate.debuglevel = 0;
  logstate.stream = fopen("/dev/null", "w");

  double full = loadtime(1000, 100000);
  printf("load 1,000 neighbours + 100,000 routing names: %.3f s, cpu %.3f s (bound 0.300 s) %s\n",
         full, cpubest, full < 0.3 ? "ok" : "OVER");
  const int sizes[] = {10000, 20000, 50000, 100000};
  double base = 0;
  for (int n : sizes) {
    double s = loadtime(1000, n);
    if (base == 0) base = s;
    printf("routing names %6d: %.4f s, cpu %.4f s  (x%.1f of 10,000 for x%d the names)\n", n, s,
           cpubest, s / base, n / 10000);
  }
  std::string cmd = "rm -rf '" + dir + "'";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
