// The bulk path of the line driver: large reads and writes that bypass the
// rings on lines without XON/XOFF (see uart.h).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "line/execline.h"
#include "line/uart.h"
#include "support/breaksig.h"

namespace {
constexpr int WAITSLICEMS = 1000;  // a break or a stall is noticed this often

long nowms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Copy up to max bytes out of the receive ring, in at most two pieces.
size_t takering(UartPort &p, uint8_t *buffer, size_t max) {
  size_t n = 0;
  while (n < max && p.rxcount > 0) {
    size_t piece = std::min<size_t>({max - n, p.rxcount, static_cast<size_t>(RXRING - p.rxout)});
    std::memcpy(buffer + n, p.rxring + p.rxout, piece);
    p.rxout = static_cast<uint16_t>((p.rxout + piece) % RXRING);
    p.rxcount = static_cast<uint16_t>(p.rxcount - piece);
    n += piece;
  }
  return n;
}

// Block until the line can take more output (taking input meanwhile, so
// that two sides writing at once cannot hold each other), at most ms.
void waitwritable(UartPort &p, int ms) {
  struct pollfd fds[3];
  int n = 0;
  fds[n++] = {p.wfd, POLLOUT, 0};
  if (p.exec.errfd >= 0) fds[n++] = {p.exec.errfd, POLLIN, 0};
  if (!p.rxeof && p.rxcount < RXRING) {
    if (p.rfd == p.wfd)
      fds[0].events |= POLLIN;
    else
      fds[n++] = {p.rfd, POLLIN, 0};
  }
  if (poll(fds, static_cast<nfds_t>(n), ms) < 0 && errno == EINTR) checkbreak();
  execerrinput(p);
  uartservice(true);
}

bool writering(const uint8_t *data, size_t length) {
  for (size_t i = 0; i < length; i++) uartputc(data[i]);
  uartpush();
  return !uartport().txdead;
}
}  // namespace

namespace {
// One read from the system into buffer, without waiting; the count.
size_t readonce(UartPort &p, uint8_t *buffer, size_t max) {
  while (max > 0 && !p.rxeof && p.rfd >= 0) {
    ssize_t got = read(p.rfd, buffer, max);
    p.rxreads++;
    if (got > 0) {
      p.rxseen = true;
      p.rxmore = static_cast<size_t>(got) == max;
      return static_cast<size_t>(got);
    }
    if (got < 0 && errno == EINTR) {
      checkbreak();
      continue;
    }
    p.rxmore = false;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    p.rxeof = true;  // end of file, hang-up or reset
    execeof(p);
  }
  return 0;
}

void stripparity(const UartPort &p, uint8_t *buffer, size_t n) {
  if (p.parity != 'N')
    for (size_t i = 0; i < n; i++) buffer[i] &= 0x7f;
}

constexpr size_t PACEBYTES = 4096;        // sleep at most for this many bytes
constexpr int PACEMINMS = 2;              // shorter sleeps wait for input instead

// Bytes that came `ms` after the ones before them, while a count was
// waited for: the line carries no more than that rate (a line that is
// fast brings what is missing at once, ms 0).
void downpace(UartPort &p, size_t got, long ms) {
  if (p.rxpace == 0 || got == 0 || ms <= 0) return;
  uint64_t seen = static_cast<uint64_t>(got) * 1000 / static_cast<uint64_t>(ms);
  uint64_t floor = std::max<uint64_t>(p.speed / 10u, 1);
  if (seen < p.rxpace) p.rxpace = static_cast<uint32_t>(std::max(seen, floor));
}

// How long the missing bytes take at the assumed rate, in milliseconds
// (0: do not sleep, wait for input).
int pacems(const UartPort &p, size_t missing) {
  if (p.rxpace == 0 || missing == 0) return 0;
  if (missing > PACEBYTES) missing = PACEBYTES;
  long ms = static_cast<long>((missing * 1000 + p.rxpace - 1) / p.rxpace);
  return ms >= PACEMINMS ? static_cast<int>(ms) : 0;
}

// After a paced sleep of `slept` ms that expected `missing` bytes and got
// `got`: follow the line's rate up at once when clearly more came than
// the sleep was for (the bytes behind them too: the line is faster than
// assumed), down by halves when fewer came, never below the speed set.  A
// line that runs at the rate assumed keeps it: the bytes come as the
// sleep ends, at most a few more.
void repace(UartPort &p, size_t missing, size_t got, long slept) {
  if (slept <= 0 || got == 0) return;  // nothing came: a pause, not a rate
  uint64_t seen = static_cast<uint64_t>(got) * 1000 / static_cast<uint64_t>(slept);
  uint64_t rate = p.rxpace;
  if (got > missing && seen > rate + rate / 4)
    rate = seen;
  else if (got < missing)
    rate = std::max<uint64_t>(rate / 2, seen);
  uint64_t floor = p.speed / 10u;
  rate = std::max<uint64_t>(rate, floor > 0 ? floor : 1);
  p.rxpace = static_cast<uint32_t>(std::min<uint64_t>(rate, PACEMAX));
}
}  // namespace

size_t uartreadbulk(uint8_t *buffer, size_t max) {
  UartPort &p = uartport();
  if (!p.installed || max == 0) return 0;
  size_t n = 0;
  if (p.flow == 'E') {
    uartservice(true);
    for (int c; n < max && (c = uartgetc()) >= 0;) buffer[n++] = static_cast<uint8_t>(c);
    return n;
  }
  n = takering(p, buffer, max);
  // One read: the next look costs nothing if more waits.
  if (n < max) n += readonce(p, buffer + n, max - n);
  stripparity(p, buffer, n);
  return n;
}

size_t uartreadfor(uint8_t *buffer, size_t max, size_t wanted, int ms, size_t ahead) {
  UartPort &p = uartport();
  if (!p.installed || max == 0) return 0;
  wanted = std::min(std::max<size_t>(wanted, 1), max);
  if (p.flow == 'E') {  // every byte passes the pump: wait on the ring
    uartwaitrx(static_cast<uint16_t>(std::min<size_t>(wanted, RXRING)), ms);
    return uartreadbulk(buffer, max);
  }
  long deadline = nowms() + std::max(ms, 0);
  size_t n = takering(p, buffer, max);
  // Look before waiting only when input is likely to be there already: a
  // look at an empty line is a system call for nothing.
  bool look = n < wanted && (ms <= 0 || p.rxmore);
  bool pacedidle = false;  // the last paced sleep brought nothing
  long lastgot = -1;       // when bytes last came in this call
  while (look || n < wanted) {
    if (look) {
      size_t got = readonce(p, buffer + n, max - n);
      if (got > 0) {
        long t = nowms();
        if (lastgot >= 0) downpace(p, got, t - lastgot);
        lastgot = t;
      }
      n += got;
    }
    look = true;
    if (n >= wanted || p.rxeof || p.txdead) break;
    long now = nowms(), left = deadline - now;
    if (left <= 0) break;
    // A sleep only for bytes that are on their way: a wait for the first
    // byte of anything waits for its arrival.
    size_t coming = wanted - n + ahead;
    int sleep = pacedidle || coming <= 1 ? 0 : pacems(p, coming);
    if (sleep == 0) {
      pacedidle = false;
      uartwaitbulk(static_cast<int>(left), true);
      continue;
    }
    if (sleep > left) sleep = static_cast<int>(left);
    uartwaitbulk(sleep, false);
    size_t before = n, missing = std::min(wanted - n + ahead, max - n);
    n += readonce(p, buffer + n, max - n);
    look = false;
    lastgot = nowms();
    repace(p, missing, n - before, lastgot - now);
    pacedidle = n == before;
  }
  stripparity(p, buffer, n);
  return n;
}

bool uartrxgone() {
  UartPort &p = uartport();
  return !p.installed || (p.rxeof && p.rxcount == 0);
}

namespace {
// Hand bytes to the system now, after what the ring holds.
bool writenow(UartPort &p, const uint8_t *data, size_t length, bool more) {
  if (p.kind == LineKind::Serial && p.linetype == 'M') uartmodemevent();
  uartpush();  // what the ring holds goes first
  if (p.txdead) return false;
  if (p.flow == 'E' || !p.ready || p.txcount > 0) return writering(data, length);
  size_t done = 0;
  long last = nowms();
  while (done < length) {
    ssize_t n = p.kind == LineKind::Socket
                    ? send(p.wfd, data + done, length - done, MSG_NOSIGNAL | (more ? MSG_MORE : 0))
                    : write(p.wfd, data + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      last = nowms();
    } else if (n < 0 && errno == EINTR) {
      checkbreak();
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      long idle = nowms() - last;
      if (idle >= p.stallms) {
        p.counters[CNT_TRANSMIT]++;
        return false;
      }
      waitwritable(p, static_cast<int>(std::min<long>(p.stallms - idle, WAITSLICEMS)));
      checkbreak();  // a signal that came just before the wait: seen within a slice
    } else {
      p.txdead = true;
      p.counters[CNT_TRANSMIT]++;
      return false;
    }
  }
  return true;
}
}  // namespace

void uartsendheld() {
  UartPort &p = uartport();
  if (p.held.empty()) return;
  std::vector<uint8_t> out;
  out.swap(p.held);  // empty while it goes: the waits below look at it
  if (p.installed && !p.txdead) writenow(p, out.data(), out.size(), false);
  out.clear();
  if (p.held.empty()) p.held.swap(out);  // keep the storage
}

bool uartwritebulk(const uint8_t *data, size_t length, bool more) {
  UartPort &p = uartport();
  if (!p.installed || p.txdead) return false;
  if (more && !p.tcpsock && p.flow != 'E' && p.txcount == 0 && p.held.size() + length <= HOLDMAX) {
    p.held.insert(p.held.end(), data, data + length);
    return true;
  }
  if (!p.held.empty()) {
    std::vector<uint8_t> out;
    out.swap(p.held);
    out.insert(out.end(), data, data + length);
    bool ok = writenow(p, out.data(), out.size(), more);
    out.clear();
    if (p.held.empty()) p.held.swap(out);
    return ok;
  }
  return writenow(p, data, length, more);
}

void uartflushbulk() {
  uartsendheld();
  UartPort &p = uartport();
  if (!p.installed || p.kind != LineKind::Socket) return;
  // Setting TCP_NODELAY sends at once whatever MSG_MORE held back (other
  // sockets hold nothing and refuse the option, which does no harm).
  int one = 1;
  setsockopt(p.wfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}
