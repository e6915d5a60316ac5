// Processor time of a process that waits 10 seconds in sread on a silent
// pseudo-terminal line.  Bound: under 10 milliseconds.
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "line/serial.h"

namespace {
double cpums() {
  struct rusage r;
  getrusage(RUSAGE_SELF, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
         (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
}  // namespace

int main() {
  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    perror("openpty");
    return 1;
  }
  openlinefd(slave, "bench", 9600, false);
  char c;
  double t0 = now(), c0 = cpums();
  uint16_t got = sread(&c, 1, 10);
  double c1 = cpums(), t1 = now();
  closeline();
  close(master);
  printf("waited %.2f s in sread (result %u), processor time %.2f ms (bound < 10 ms)\n", t1 - t0,
         got, c1 - c0);
  return 0;
}
