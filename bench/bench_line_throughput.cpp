// Throughput of the line service over a pseudo-terminal pair in 64-byte
// blocks, beside plain write()/read() over the same kind of pair.
// A child process writes, this process reads; the figure is the best of
// five runs of each.  Bound: the service reaches at least 0.7 of plain.
// On a busy machine the pseudo-terminal's wake-ups dominate the wall time
// of a run, so the processor time of both processes per megabyte (best
// run) is printed beside it as the steadier measure of the service's cost.
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "line/serial.h"

namespace {
constexpr long TOTAL = 1L * 1024 * 1024;
constexpr int BLOCK = 64;

double cpu(const struct rusage &r) {
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double selfcpu() {
  struct rusage r;
  getrusage(RUSAGE_SELF, &r);
  return cpu(r);
}

double childcpu = 0;  // processor time of the last run's writer

double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void rawpair(int &master, int &slave) {
  struct termios t = {};
  cfmakeraw(&t);
  cfsetspeed(&t, B38400);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (openpty(&master, &slave, nullptr, &t, nullptr) != 0) {
    perror("openpty");
    _exit(1);
  }
}

// Seconds to move TOTAL bytes; `service` chooses the line service or plain calls.
double run(bool service) {
  int master, slave;
  rawpair(master, slave);
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    char block[BLOCK];
    memset(block, 'x', sizeof block);
    if (service) openlinefd(slave, "bench", 38400, true);
    for (long sent = 0; sent < TOTAL; sent += BLOCK) {
      if (service) {
        swrite(block, BLOCK);
      } else {
        for (int done = 0; done < BLOCK;) {
          ssize_t n = write(slave, block + done, BLOCK - done);
          if (n <= 0) _exit(2);
          done += static_cast<int>(n);
        }
      }
    }
    if (service) sdrain(10000);
    // Keep the slave open until the reader has everything.
    char c;
    if (service) sread(&c, 1, 30); else (void)!read(slave, &c, 1);
    _exit(0);
  }
  close(slave);
  double t0 = now();
  char buf[BLOCK];
  long got = 0;
  if (service) {
    openlinefd(master, "bench", 38400, true);
    while (got < TOTAL && sread(buf, BLOCK, 10) >= BLOCK) got += BLOCK;
    double t = now() - t0;
    swrite("e", 1);
    closeline();
    struct rusage r;
    wait4(pid, nullptr, 0, &r);
    childcpu = cpu(r);
    return got == TOTAL ? t : -1;
  }
  while (got < TOTAL) {
    int have = 0;
    while (have < BLOCK) {
      ssize_t n = read(master, buf + have, BLOCK - have);
      if (n <= 0) break;
      have += static_cast<int>(n);
    }
    if (have < BLOCK) break;
    got += BLOCK;
  }
  double t = now() - t0;
  (void)!write(master, "e", 1);
  struct rusage r;
  wait4(pid, nullptr, 0, &r);
  childcpu = cpu(r);
  close(master);
  return got == TOTAL ? t : -1;
}
}  // namespace

int main() {
  double plain = 1e9, svc = 1e9, plaincpu = 1e9, svccpu = 1e9;
  for (int i = 0; i < 5; i++) {
    double c0 = selfcpu();
    double p = run(false);
    double pc = selfcpu() - c0 + childcpu;
    c0 = selfcpu();
    double s = run(true);
    double sc = selfcpu() - c0 + childcpu;
    if (p > 0 && p < plain) plain = p;
    if (s > 0 && s < svc) svc = s;
    if (p > 0 && pc < plaincpu) plaincpu = pc;
    if (s > 0 && sc < svccpu) svccpu = sc;
  }
  double mb = TOTAL / 1048576.0;
  printf("plain write/read: %.1f MB/s, %.0f ms processor time per MB\n", mb / plain, plaincpu * 1000 / mb);
  printf("swrite/sread:     %.1f MB/s, %.0f ms processor time per MB\n", mb / svc, svccpu * 1000 / mb);
  printf("ratio %.2f (bound >= 0.70); processor time ratio plain/service %.2f\n", plain / svc,
         plaincpu / svccpu);
  return 0;
}
