// Goodput and processor seconds per megabyte of a "g" file transfer over
// an unlimited pseudo-terminal pair, beside a plain copy of the same bytes
// over the same kind of pair.
//   bench_gpty [bytes]    (default 4 MB)
#include <pty.h>
#include <termios.h>

#include "bench_gengines.h"

namespace {
void rawpair(int &master, int &slave) {
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) abort();
  struct termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
}

double childcpu(pid_t pid) {
  int st;
  struct rusage u;
  wait4(pid, &st, 0, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The plain copy: a child writes the bytes into the master, this process
// reads them from the slave.
void plaincopy(size_t bytes, double &seconds, double &cpu) {
  int master, slave;
  rawpair(master, slave);
  double t0 = benchclock(), c0 = cpuseconds();
  pid_t pid = fork();
  if (pid == 0) {
    close(slave);
    char buf[4096];
    for (size_t at = 0; at < bytes; at += sizeof buf) {
      size_t n = bytes - at < sizeof buf ? bytes - at : sizeof buf;
      for (size_t i = 0; i < n; i++) buf[i] = static_cast<char>(benchbyte(at + i));
      if (write(master, buf, n) != static_cast<ssize_t>(n)) _exit(1);
    }
    // Stay until the reader has everything: closing the master would
    // throw away what is still unread.
    char c;
    if (read(master, &c, 1) < 0) _exit(1);
    _exit(0);
  }
  close(master);
  char buf[4096];
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = read(slave, buf, sizeof buf);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  seconds = benchclock() - t0;
  close(slave);
  cpu = childcpu(pid) + cpuseconds() - c0;
}
}  // namespace

int main(int argc, char **argv) {
  size_t bytes = argc > 1 ? strtoul(argv[1], nullptr, 10) : 4000000;
  double mb = static_cast<double>(bytes) / 1e6;

  int master, slave;
  rawpair(master, slave);
  int sfd, rfd;
  BenchGate gate;
  pid_t sender = benchend(master, slave, true, bytes, sfd, gate);
  pid_t receiver = benchend(slave, master, false, bytes, rfd, gate);
  close(master);
  close(slave);
  gate.open();
  EndReport s, r;
  bool ok = benchcollect(sender, sfd, s) && benchcollect(receiver, rfd, r) && s.ok && r.ok;

  double plainsec = 0, plaincpu = 0;
  plaincopy(bytes, plainsec, plaincpu);

  printf("unlimited pseudo-terminal pair, %zu bytes\n", bytes);
  printf("g protocol: %.2f MB/s, %.3f processor s/MB (sender %.3f, receiver %.3f), intact %s, resent %d\n",
         mb / s.seconds, (s.cpu + r.cpu) / mb, s.cpu / mb, r.cpu / mb, ok ? "yes" : "NO", s.resent);
  printf("plain copy: %.2f MB/s, %.3f processor s/MB\n", mb / plainsec, plaincpu / mb);
  return ok ? 0 : 1;
}
