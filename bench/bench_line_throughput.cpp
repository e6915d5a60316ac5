// Throughput of the line service over a pseudo-terminal pair in 64-byte
// blocks, beside plain write()/read() over the same kind of pair.
// A child process writes, this process reads; the figure is the best of
// five runs of each.  Bound: the service reaches at least 0.7 of plain.
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "line/serial.h"

namespace {
constexpr long TOTAL = 4L * 1024 * 1024;
constexpr int BLOCK = 64;

double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void rawpair(int &master, int &slave) {
  struct termios t;
  cfmakeraw(&t);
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
    waitpid(pid, nullptr, 0);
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
  waitpid(pid, nullptr, 0);
  close(master);
  return got == TOTAL ? t : -1;
}
}  // namespace

int main() {
  double plain = 1e9, svc = 1e9;
  for (int i = 0; i < 5; i++) {
    double p = run(false), s = run(true);
    if (p > 0 && p < plain) plain = p;
    if (s > 0 && s < svc) svc = s;
  }
  double mb = TOTAL / 1048576.0;
  printf("plain write/read: %.1f MB/s\n", mb / plain);
  printf("swrite/sread:     %.1f MB/s\n", mb / svc);
  printf("ratio %.2f (bound >= 0.70)\n", plain / svc);
  return 0;
}
