// The two ends of a "g" file transfer for the benchmarks: each runs in its
// own process on one line descriptor and reports what it measured through
// a pipe.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connect/currentcall.h"
#include "line/serial.h"
#include "proto/glink.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"

struct EndReport {
  int ok = 0;
  double seconds = 0;  // from the first block to the receiver's answer (sender)
  double cpu = 0;      // processor seconds of this end for the whole run
  int resent = 0, nakssent = 0, timeouts = 0;
};

inline double benchclock() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double cpuseconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline uint8_t benchbyte(size_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13); }

inline void fillreport(EndReport &r) {
  r.cpu = cpuseconds();
  r.resent = glink.stats.resent;
  r.nakssent = glink.stats.nakssent;
  r.timeouts = glink.stats.timeouts;
}

inline int benchsend(size_t bytes, EndReport &r) {
  if (gopenpk() != 0) return 1;
  char msg[MSGBUF];
  snprintf(msg, sizeof msg, "F %zu", bytes);
  if (gwrmsg(msg) != 0) return 2;
  double t0 = benchclock();
  char block[64];
  for (size_t at = 0; at < bytes; at += 64) {
    size_t n = bytes - at < 64 ? bytes - at : 64;
    for (size_t i = 0; i < n; i++) block[i] = static_cast<char>(benchbyte(at + i));
    if (gsendpkt(block, static_cast<uint16_t>(n)) != 0) return 3;
  }
  if (geofpkt() != 0 || grdmsg(msg) != 0) return 4;
  r.seconds = benchclock() - t0;
  r.ok = strcmp(msg, "OK") == 0;
  if (gwrmsg("Q") != 0) return 5;
  for (int i = 0; i < 10 && glink.outstanding > 0; i++) gmachine(settings.packettimeout);
  gclosepk();
  fillreport(r);
  return 0;
}

inline int benchreceive(EndReport &r) {
  if (gopenpk() != 0) return 1;
  char msg[MSGBUF];
  if (grdmsg(msg) != 0) return 2;
  size_t want = strtoul(msg + 2, nullptr, 10), got = 0;
  bool same = true;
  for (;;) {
    char buf[65];
    int16_t len;
    if (ggetpkt(buf, &len) != 0) return 3;
    if (len == 0) break;
    for (int i = 0; i < len; i++) same = same && static_cast<uint8_t>(buf[i]) == benchbyte(got + static_cast<size_t>(i));
    got += static_cast<size_t>(len);
  }
  r.ok = same && got == want;
  if (gwrmsg(r.ok ? "OK" : "BAD") != 0 || grdmsg(msg) != 0) return 4;
  gclosepk();
  fillreport(r);
  return 0;
}

// Opening a line empties what has arrived on it: both ends open their
// lines, say so on `ready`, and start only when `go` says both are open.
struct BenchGate {
  int ready[2], go[2];
  BenchGate() {
    if (pipe(ready) != 0 || pipe(go) != 0) abort();
  }
  // After both ends have started.
  void open() {
    char c[2];
    if (read(ready[0], c, 1) != 1 || read(ready[0], c, 1) != 1 || write(go[1], "gg", 2) != 2) abort();
  }
};

// Run one end in a child on fd; its report comes back through the
// returned pipe.  other is closed in the child.
inline pid_t benchend(int fd, int other, bool sender, size_t bytes, int &reportfd, const BenchGate &gate) {
  int p[2];
  if (pipe(p) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_IGN);
    close(p[0]);
    if (other >= 0) close(other);
    resetsettings();
    resetcurrentcall();
    resetglink();
    logstate.debuglevel = 0;
    openlinefd(fd, sender ? "sender" : "receiver", 9600, true);
    char c = 0;
    if (write(gate.ready[1], &c, 1) != 1 || read(gate.go[0], &c, 1) != 1) _exit(8);
    EndReport r;
    int rc = sender ? benchsend(bytes, r) : benchreceive(r);
    if (write(p[1], &r, sizeof r) != sizeof r) rc = 9;
    _exit(rc);
  }
  close(p[1]);
  reportfd = p[0];
  return pid;
}

inline bool benchcollect(pid_t pid, int reportfd, EndReport &r) {
  bool got = read(reportfd, &r, sizeof r) == sizeof r;
  close(reportfd);
  int st = 0;
  waitpid(pid, &st, 0);
  return got && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}
