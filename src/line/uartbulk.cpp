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
  while (n < max && !p.rxeof && p.rfd >= 0) {
    ssize_t got = read(p.rfd, buffer + n, max - n);
    if (got > 0) {
      p.rxseen = true;
      n += static_cast<size_t>(got);
      break;  // one read: the next look costs nothing if more waits
    }
    if (got < 0 && errno == EINTR) {
      checkbreak();
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    p.rxeof = true;  // end of file, hang-up or reset
    execeof(p);
  }
  if (p.parity != 'N')
    for (size_t i = 0; i < n; i++) buffer[i] &= 0x7f;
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
