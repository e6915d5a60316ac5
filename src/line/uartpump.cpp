// The pump: moves bytes between the line's descriptors and the current
// port's rings, and the waits built on it.  Every wait blocks in poll().
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "line/execline.h"
#include "line/lineos.h"
#include "line/uart.h"
#include "support/breaksig.h"

namespace {
constexpr int TICKMS = 100;   // look at the modem lines this often while held
constexpr int DRAINMS = 10;   // look at the system's output queue this often

long nowms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

void sleepms(int ms) {
  if (ms <= 0) return;
  if (poll(nullptr, 0, ms) < 0 && errno == EINTR) checkbreak();
}

// How many bytes the pump may take now.  Normally the room in the ring; the
// rest waits in the system.  But when the remote has stopped our
// transmission, bytes wait to go and the ring is full, the XON that would
// free us may be behind data there is no room for: then the pump takes
// input as the interrupt handler would, keeping the flow-control bytes and
// dropping data as overflows, so that the two sides cannot hold each other.
size_t inputroom(const UartPort &p) {
  if (p.rxeof || p.rfd < 0) return 0;
  if (p.rxcount < RXRING) return static_cast<size_t>(RXRING - p.rxcount);
  return (p.flow == 'E' && p.stoppedbyremote && p.txcount > p.priorityqueued) ? 64 : 0;
}

void takeinput(UartPort &p) {
  uint8_t buf[RXRING];
  for (size_t room = inputroom(p); room > 0; room = inputroom(p)) {
    ssize_t n = read(p.rfd, buf, room);
    if (n > 0) {
      p.rxseen = true;
      uartstore(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < room) return;
    } else if (n < 0 && errno == EINTR) {
      checkbreak();
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      p.rxeof = true;  // end of file, hang-up or reset: nothing more arrives
      execeof(p);
    }
  }
}

void discardtx(UartPort &p) {
  p.counters[CNT_TRANSMIT]++;
  p.txout = p.txin = 0;
  p.txcount = 0;
  p.priorityqueued = 0;
}

void sendoutput(UartPort &p) {
  while (uartsendable()) {
    struct iovec iov[2];
    int parts = 1;
    iov[0].iov_base = p.txring + p.txout;
    if (p.priorityqueued && p.stoppedbyremote) {
      iov[0].iov_len = 1;  // only the flow-control byte may go
    } else {
      size_t first = std::min<size_t>(p.txcount, TXRING - p.txout);
      iov[0].iov_len = first;
      if (p.txcount > first) {
        iov[1].iov_base = p.txring;
        iov[1].iov_len = p.txcount - first;
        parts = 2;
      }
    }
    ssize_t n = writev(p.wfd, iov, parts);
    if (n > 0) {
      p.txout = static_cast<uint16_t>((p.txout + n) % TXRING);
      p.txcount = static_cast<uint16_t>(p.txcount - n);
      p.priorityqueued = 0;
    } else if (n < 0 && errno == EINTR) {
      checkbreak();
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      p.txdead = true;
      discardtx(p);
    }
  }
}

// Wait for transmit progress: until the ring holds fewer than `limit` bytes
// or nothing may be sent now.  A line that takes nothing for stallms gives
// up what it holds.
void txwait(UartPort &p, uint16_t limit) {
  long last = nowms();
  uint16_t lastcount = p.txcount;
  while (p.installed && p.txcount >= limit && !p.txdead) {
    bool held = !uartsendable();
    // Held by XOFF or a modem that is not ready: only the ring-full wait of
    // uartputc stays; uartpush returns (limit 1 means "until empty").
    if (held && limit == 1) return;
    uartblock(TICKMS);
    if (p.txcount != lastcount) {
      lastcount = p.txcount;
      last = nowms();
    } else if (nowms() - last >= p.stallms) {
      discardtx(p);
    }
  }
}
}  // namespace

void uartmodemevent() {
  UartPort &p = uartport();
  uint8_t lines = linemodemlines(p);
  p.ready = (p.linetype == 'D' || ((lines & MSR_DSR) && (lines & MSR_CTS))) ? 1 : 0;
}

void uartservice(bool input) {
  UartPort &p = uartport();
  if (!p.installed) return;
  if (!p.held.empty()) uartsendheld();  // held bulk bytes go before anything else
  if (p.kind == LineKind::Serial && p.linetype == 'M') uartmodemevent();
  if (input) takeinput(p);
  sendoutput(p);
}

namespace {
// Block in poll() until the line has output progress, a command's standard
// error has something, `ms` passes or, when `input`, input arrives.
void blockon(UartPort &p, int ms, bool input) {
  if (!p.held.empty()) uartsendheld();  // nobody waits with bytes held back
  bool wantout = uartsendable();
  struct pollfd fds[3];
  int n = 0;
  if (input) fds[n++] = {p.rfd, POLLIN, 0};
  if (wantout) {
    if (n == 1 && p.wfd == p.rfd)
      fds[0].events |= POLLOUT;
    else
      fds[n++] = {p.wfd, POLLOUT, 0};
  }
  if (p.exec.errfd >= 0) fds[n++] = {p.exec.errfd, POLLIN, 0};  // its standard error
  // A held modem line changes state without waking poll(): look again soon.
  if (p.kind == LineKind::Serial && p.linetype == 'M' && p.txcount > 0 && !p.ready)
    ms = std::min(ms, TICKMS);
  if (ms < 0) ms = 0;
  poll(n ? fds : nullptr, static_cast<nfds_t>(n), ms);
  checkbreak();  // interrupted, or a signal that came just before the wait
  execerrinput(p);
}
}  // namespace

void uartblock(int ms) {
  UartPort &p = uartport();
  if (!p.installed) {
    sleepms(ms);
    return;
  }
  blockon(p, ms, inputroom(p) > 0);
  uartservice(true);
}

void uartwaitbulk(int ms, bool input) {
  UartPort &p = uartport();
  if (!p.installed) {
    sleepms(ms);
    return;
  }
  blockon(p, ms, input && !p.rxeof && p.rfd >= 0);
  uartservice(false);
}

uint16_t uartwaitrx(uint16_t wanted, int ms) {
  UartPort &p = uartport();
  long deadline = nowms() + std::max(ms, 0);
  while (p.rxcount < wanted) {
    if (p.rxeof || p.txdead) break;  // nothing more will come
    long left = deadline - nowms();
    if (left <= 0) break;
    uartblock(static_cast<int>(left));
  }
  return p.installed ? p.rxcount : 0;
}

void uartidle(int ms) {
  long deadline = nowms() + std::max(ms, 0);
  for (long left = ms; left > 0; left = deadline - nowms()) uartblock(static_cast<int>(left));
}

void uartpush() {
  UartPort &p = uartport();
  if (!p.installed) return;
  uartservice(p.flow == 'E');
  txwait(p, 1);
}

void uartputwait() {
  UartPort &p = uartport();
  uartservice(p.flow == 'E');
  txwait(p, TXRING - 1);
}

bool uartdrain(int ms) {
  UartPort &p = uartport();
  long deadline = nowms() + std::max(ms, 0);
  for (;;) {
    if (!p.installed) return true;
    uartservice(p.flow == 'E');
    if ((p.txcount == 0 || p.txdead) && lineoutq(p) == 0) {
      if (p.kind == LineKind::Serial) tcdrain(p.wfd);  // the last bytes in the UART
      return true;
    }
    long left = deadline - nowms();
    if (left <= 0) return false;
    if (uartsendable())
      uartblock(static_cast<int>(std::min<long>(left, TICKMS)));
    else
      sleepms(static_cast<int>(std::min<long>(left, DRAINMS)));
  }
}
