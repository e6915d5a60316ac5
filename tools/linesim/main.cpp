// linesim: a simulated line between two pseudo-terminals.
//
//   linesim [--rate BPS] [--latency MS] [--seed N] [--flip P] [--drop P]
//           [--insert P] [--strip8] [--cut N] [--time SECONDS]
//
// Prints "A <device>" and "B <device>" on standard output, then relays
// until SIGINT or SIGTERM (or --time), and prints the counts each way:
//   A->B: <in> in, <out> out, <f> flipped, <d> dropped, <i> inserted, <l> lost
// P is a probability per byte (0.001 is one byte in a thousand).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linesim.h"

namespace {
LineSim *volatile running = nullptr;
volatile sig_atomic_t stopped = 0;

// Installed before the devices are opened: a stop that arrives while they
// open is remembered and honoured once the relay exists, so the report
// is still printed.
extern "C" void onsignal(int) {
  stopped = 1;
  if (running) running->requeststop();
}

int usage() {
  fprintf(stderr,
          "usage: linesim [--rate BPS] [--latency MS] [--seed N] [--flip P] [--drop P]\n"
          "               [--insert P] [--strip8] [--cut N] [--time SECONDS]\n");
  return 4;
}

bool number(const char *s, double &out) {
  char *end = nullptr;
  out = strtod(s, &end);
  return end != s && *end == '\0' && out >= 0;
}
}  // namespace

int main(int argc, char **argv) {
  LineSimConfig c;
  double seconds = -1;
  for (int i = 1; i < argc; i++) {
    const char *o = argv[i];
    if (!strcmp(o, "--strip8")) {
      c.strip8 = true;
      continue;
    }
    double v;
    if (i + 1 >= argc || !number(argv[i + 1], v)) return usage();
    i++;
    if (!strcmp(o, "--rate")) c.bitrate = static_cast<long>(v);
    else if (!strcmp(o, "--latency")) c.latencyms = static_cast<int>(v);
    else if (!strcmp(o, "--seed")) c.seed = static_cast<uint64_t>(v);
    else if (!strcmp(o, "--flip") && v <= 1) c.fliprate = v;
    else if (!strcmp(o, "--drop") && v <= 1) c.droprate = v;
    else if (!strcmp(o, "--insert") && v <= 1) c.insertrate = v;
    else if (!strcmp(o, "--cut")) c.cutafter = static_cast<long>(v);
    else if (!strcmp(o, "--time")) seconds = v;
    else return usage();
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onsignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  LineSim sim(c);
  if (!sim.open()) {
    perror("linesim: cannot open pseudo-terminals");
    return 1;
  }
  running = &sim;
  if (stopped) sim.requeststop();
  printf("A %s\nB %s\n", sim.path(0).c_str(), sim.path(1).c_str());
  fflush(stdout);
  sim.run(seconds >= 0 ? static_cast<int>(seconds * 1000) : -1);
  fputs(sim.report().c_str(), stdout);
  return 0;
}
