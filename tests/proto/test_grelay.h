// A line between two "g" engines that the test controls: a forked relay
// that carries bytes both ways over socket pairs, optionally dropping,
// inserting or flipping bits of bytes at a seeded rate, limiting the rate
// to a number of bytes per second and adding a one-way latency.  Used by
// the tests and the benchmarks.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <utility>

struct RelayFaults {
  uint32_t seed = 1;
  int droprate = 0;    // one byte in N dropped (0: never)
  int insertrate = 0;  // one byte in N followed by an invented byte
  int fliprate = 0;    // one byte in N with one bit inverted
  double bytespersec = 0;  // 0: unlimited
  double latency = 0;      // seconds, one way
};

struct RelayCounts {
  long dropped = 0, inserted = 0, flipped = 0;
};

namespace relaydetail {
inline double monotonic() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Direction {
  int in = -1, out = -1;
  bool eof = false;
  double lastslot = 0;
  std::deque<std::pair<double, uint8_t>> queue;  // delivery time, byte
};

inline uint32_t next(uint32_t &s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

inline void take(Direction &d, const RelayFaults &f, uint32_t &rng, RelayCounts &n) {
  uint8_t buf[4096];
  ssize_t got = read(d.in, buf, sizeof buf);
  if (got <= 0) {
    d.eof = true;
    return;
  }
  double now = monotonic();
  auto push = [&](uint8_t b) {
    double slot = now;
    if (f.bytespersec > 0) {
      slot = (d.lastslot > now ? d.lastslot : now) + 1.0 / f.bytespersec;
      d.lastslot = slot;
    }
    d.queue.emplace_back(slot + f.latency, b);
  };
  for (ssize_t i = 0; i < got; i++) {
    uint8_t b = buf[i];
    if (f.droprate && next(rng) % static_cast<uint32_t>(f.droprate) == 0) {
      n.dropped++;
      continue;
    }
    if (f.fliprate && next(rng) % static_cast<uint32_t>(f.fliprate) == 0) {
      b ^= static_cast<uint8_t>(1u << (next(rng) % 8));
      n.flipped++;
    }
    push(b);
    if (f.insertrate && next(rng) % static_cast<uint32_t>(f.insertrate) == 0) {
      push(static_cast<uint8_t>(next(rng)));
      n.inserted++;
    }
  }
}

inline void deliver(Direction &d) {
  double now = monotonic();
  uint8_t buf[4096];
  size_t n = 0;
  while (!d.queue.empty() && d.queue.front().first <= now && n < sizeof buf) {
    buf[n++] = d.queue.front().second;
    d.queue.pop_front();
  }
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(d.out, buf + done, n - done);
    if (w <= 0) {
      d.queue.clear();
      return;
    }
    done += static_cast<size_t>(w);
  }
}

// Runs until both sides have closed and everything is delivered; writes
// its counts to report (a pipe) at the end.
inline void run(int a, int b, const RelayFaults &f, int report) {
  signal(SIGPIPE, SIG_IGN);
  Direction dirs[2];
  dirs[0].in = dirs[1].out = a;
  dirs[0].out = dirs[1].in = b;
  uint32_t rng = f.seed ? f.seed : 1;
  RelayCounts counts;
  while (!(dirs[0].eof && dirs[1].eof && dirs[0].queue.empty() && dirs[1].queue.empty())) {
    struct pollfd p[2];
    int waitms = -1;
    double now = monotonic();
    for (int i = 0; i < 2; i++) {
      p[i] = {dirs[i].in, static_cast<short>(dirs[i].eof ? 0 : POLLIN), 0};
      if (!dirs[i].queue.empty()) {
        int ms = static_cast<int>((dirs[i].queue.front().first - now) * 1000) + 1;
        if (ms < 0) ms = 0;
        if (waitms < 0 || ms < waitms) waitms = ms;
      }
    }
    if (dirs[0].eof && dirs[1].eof && waitms < 0) break;
    poll(p, 2, waitms);
    for (int i = 0; i < 2; i++)
      if (p[i].revents & (POLLIN | POLLHUP)) take(dirs[i], f, rng, counts);
    for (Direction &d : dirs) deliver(d);
  }
  if (report >= 0 && write(report, &counts, sizeof counts) != sizeof counts) _exit(1);
}
}  // namespace relaydetail

// Two line ends joined through a relay process.  end[0] and end[1] are
// the descriptors for the two engines.
struct Relay {
  int end[2] = {-1, -1};
  pid_t pid = -1;
  int report = -1;

  // Over socket pairs, or with pty set over two pseudo-terminal pairs
  // whose raw slave ends go to the engines.
  explicit Relay(const RelayFaults &f, bool pty = false) {
    int s1[2], s2[2], r[2];
    if (pty) {
      if (openpty(&s1[1], &s1[0], nullptr, nullptr, nullptr) || openpty(&s2[1], &s2[0], nullptr, nullptr, nullptr))
        abort();
      for (int fd : {s1[0], s2[0]}) {
        struct termios t;
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
      }
    } else if (socketpair(AF_UNIX, SOCK_STREAM, 0, s1) || socketpair(AF_UNIX, SOCK_STREAM, 0, s2)) {
      abort();
    }
    if (pipe(r)) abort();
    pid = fork();
    if (pid == 0) {
      close(s1[0]);
      close(s2[0]);
      close(r[0]);
      relaydetail::run(s1[1], s2[1], f, r[1]);
      _exit(0);
    }
    close(s1[1]);
    close(s2[1]);
    close(r[1]);
    end[0] = s1[0];
    end[1] = s2[0];
    report = r[0];
  }
  // After both engines have closed their ends: the relay's fault counts.
  RelayCounts finish() {
    RelayCounts c;
    if (read(report, &c, sizeof c) != sizeof c) c = RelayCounts();
    close(report);
    int st;
    waitpid(pid, &st, 0);
    return c;
  }
};
