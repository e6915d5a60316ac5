// Opening a line by its name: a terminal device, a TCP connection, the
// first caller on a TCP address, standard input and output, or a command's
// standard input and output.
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "line/execline.h"
#include "line/lineos.h"
#include "support/breaksig.h"
#include "support/logging.h"
#include "support/showbytes.h"

namespace {
// 30 seconds, applied to each address tried in turn.
constexpr int CONNECTMS = 30000;  // bound on a TCP connection attempt

bool setnonblock(int fd) {
  int fl = fcntl(fd, F_GETFL);
  // Other status flags are kept; only O_NONBLOCK is added.
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// Wait in poll() for `events` on fd; -1 ms waits without limit.  Break
// signals are honoured.  True when the event came.
bool waitfor(int fd, short events, int ms) {
  // A monotonic clock keeps the limit unaffected by changes to the wall clock.
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    checkbreak();  // also a signal that came just before poll(): slices of a second
    // poll waits at most 1000 ms at a time, so checkbreak runs at least once a second even with no
    // limit.
    int left = 1000;
    if (ms >= 0) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // With ms 2500, after 2000 ms spent the last slice is 500 ms.
      long spent = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
      if (spent >= ms) return false;
      if (ms - spent < left) left = static_cast<int>(ms - spent);
    }
    struct pollfd pfd = {fd, events, 0};
    int r = poll(&pfd, 1, left);
    // Any reported event counts, errors and hangups included; tcpconnect then reads SO_ERROR for
    // the real outcome.
    if (r > 0) return true;
    // EINTR and a slice that expired both loop again; with ms below 0 only a poll error ends the
    // wait.
    if (r < 0 && errno != EINTR) return false;
  }
}

// "HOST:PORT", "[v6]:PORT" or (when hostoptional) "PORT".
bool splithostport(const std::string &s, bool hostoptional, std::string &host, std::string &port) {
  // The split is at the last colon, so "[::1]:540" gives the host "[::1]", which is then
  // unbracketed to "::1".
  size_t colon = s.rfind(':');
  if (colon == std::string::npos) {
    if (!hostoptional) return false;
    host.clear();
    port = s;
  } else {
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // Only decimal ports are accepted; service names such as "uucp" are refused.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
  return !(host.empty() && !hostoptional);
}

int tcpconnect(const std::string &name, const std::string &host, const std::string &port) {
  struct addrinfo hints, *res = nullptr;
  std::memset(&hints, 0, sizeof hints);
  // AF_UNSPEC lets getaddrinfo return IPv4 and IPv6 addresses; the loop stops at the first one
  // that connects.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0) {
    logmsg(0, "openline: cannot find %s: %s", name.c_str(), gai_strerror(gai));
    return -1;
  }
  int fd = -1;
  int err = 0;
  for (struct addrinfo *a = res; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int r = connect(fd, a->ai_addr, a->ai_addrlen);
    // A nonblocking connect that is still in progress is waited for until the socket is writable,
    // and SO_ERROR then gives the result.
    if (r != 0 && errno == EINPROGRESS && waitfor(fd, POLLOUT, CONNECTMS)) {
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err == 0 ? 0 : -1;
    } else if (r != 0) {
      // A connect left in progress after the wait gave up is reported as ETIMEDOUT.
      err = errno == EINPROGRESS ? ETIMEDOUT : errno;
    }
    if (r != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(res);
  // err is the error of the last address tried.
  if (fd < 0) logmsg(0, "openline: cannot connect to %s: %s", name.c_str(), strerror(err));
  return fd;
}

int tcplisten(const std::string &name, const std::string &host, const std::string &port) {
  struct addrinfo hints, *res = nullptr;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With no host, AI_PASSIVE gives the wildcard address.
  hints.ai_flags = AI_PASSIVE;
  int gai = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0) {
    logmsg(0, "openline: cannot find %s: %s", name.c_str(), gai_strerror(gai));
    return -1;
  }
  int ls = -1, err = 0;
  for (struct addrinfo *a = res; a && ls < 0; a = a->ai_next) {
    ls = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (ls < 0) continue;
    int one = 1, zero = 0;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Turning off IPv6-only lets an IPv6 wildcard socket accept IPv4 callers too.
    if (a->ai_family == AF_INET6) setsockopt(ls, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    // A backlog of 1 is enough, since only one caller is taken.
    if (bind(ls, a->ai_addr, a->ai_addrlen) != 0 || listen(ls, 1) != 0) {
      err = errno;
      close(ls);
      ls = -1;
    }
  }
  freeaddrinfo(res);
  if (ls < 0) {
    logmsg(0, "openline: cannot listen on %s: %s", name.c_str(), strerror(err));
    return -1;
  }
  logmsg(2, "openline: waiting for a caller on %s", name.c_str());
  int fd = -1;
  while (fd < 0 && waitfor(ls, POLLIN, -1)) {
    fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // Transient errors retry the wait; any other error ends it with fd still -1.
    if (fd < 0 && errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) break;
  }
  if (fd < 0)
    logmsg(0, "openline: no caller on %s: %s", name.c_str(), strerror(errno));
  else
    logmsg(1, "openline: caller from %s on %s", peeraddress(fd).c_str(), name.c_str());
  // The listening socket is closed after the first caller, so later callers are refused.
  close(ls);
  return fd;
}

// A terminal device, for this program only.
bool opendevice(UartPort &p) {
  // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps the
  // open from waiting on the line.
  int fd = open(p.target.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY)
      logmsg(0, "openline: %s is in use by another program: %s", p.target.c_str(), strerror(errno));
    else
      logmsg(0, "openline: cannot open %s: %s", p.target.c_str(), strerror(errno));
    return false;
  }
  // The advisory flock only excludes other programs that also use flock; EWOULDBLOCK is reported
  // as busy.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    logmsg(0, "openline: %s is in use by another program: %s", p.target.c_str(),
           strerror(errno == EWOULDBLOCK ? EBUSY : errno));
    close(fd);
    return false;
  }
  // TIOCEXCL makes the kernel refuse further opens of the terminal, except by root, until
  // TIOCNXCL.
  if (isatty(fd)) ioctl(fd, TIOCEXCL);
  p.rfd = p.wfd = fd;
  return true;
}

bool openbyname(UartPort &p) {
  const std::string &t = p.target;
  std::string host, port;
  if (!t.empty() && t[0] == '/') return opendevice(p);
  // Names that execname accepts are handed to execstart.
  if (execname(t)) return execstart(p);
  if (t.compare(0, 11, "tcp-listen:") == 0) {
    if (!splithostport(t.substr(11), true, host, port)) goto malformed;
    p.rfd = p.wfd = tcplisten(t, host, port);
  } else if (t.compare(0, 4, "tcp:") == 0) {
    // "tcp:%s": the address is the systems line's telephone field, so that
    // one modem file serves every neighbour reached over TCP.
    std::string where = t.substr(4) == "%s" ? p.address : t.substr(4);
    if (!splithostport(where, false, host, port)) {
      if (t.substr(4) != "%s") goto malformed;
      logmsg(0, "openline: %s takes HOST:PORT from the systems line, which gives \"%s\"", t.c_str(),
             showbytes(where).c_str());
      return false;
    }
    p.rfd = p.wfd = tcpconnect("tcp:" + where, host, port);
  } else if (t == "stdio") {
    // The read side is a separate copy of standard input, numbered 3 or above and closed on exec.
    p.rfd = fcntl(0, F_DUPFD_CLOEXEC, 3);
    p.wfd = stdiolinetake();
    p.console = true;
    if (p.rfd < 0 || p.wfd < 0) {
      logmsg(0, "openline: standard input or output is not open");
      if (p.rfd >= 0) close(p.rfd);
      if (p.wfd >= 0) close(p.wfd);
      p.rfd = p.wfd = -1;
      p.console = false;
      // On failure the standard output taken above is given back, so the console state stays
      // balanced.
      stdiolinegive();
    }
  } else {
    goto malformed;
  }
  // The TCP branches log their own failures, so here only the descriptor decides the result.
  return p.rfd >= 0;
malformed:
  logmsg(0, "openline: cannot make a line of %s", t.c_str());
  return false;
}
}  // namespace

bool linetunetcp(int fd) {
  int domain = 0, protocol = 0;
  socklen_t len = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return false;
  len = sizeof protocol;
  if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0) return false;
  // Pipes, Unix sockets and UDP are left alone; the TCP options apply only to TCP over IPv4 or
  // IPv6.
  if ((domain != AF_INET && domain != AF_INET6) || protocol != IPPROTO_TCP) return false;
  int one = 1;
  // TCP_NODELAY sends small protocol packets at once, and keepalive notices a peer that vanished;
  // a failure of either only logs.
  bool ok = setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) ok = false;
  if (!ok) logmsg(1, "openline: cannot tune the TCP connection: %s", strerror(errno));
  return ok;
}

bool lineopenos(UartPort &p) {
  if (p.adoptfd >= 0) {
    p.rfd = p.wfd = p.adoptfd;
    // An adopted descriptor is used once and then cleared, so a later open goes by the name.
    p.adoptfd = -1;
  } else if (!openbyname(p)) {
    p.rfd = p.wfd = -1;
    return false;
  }
  p.kind = linekindof(p.rfd);
  // However the socket came (connected, accepted, adopted, inherited on
  // standard input from inetd or a socket unit), it is tuned the same way.
  if (p.kind == LineKind::Socket) {
    linetunetcp(p.rfd);
    if (p.wfd != p.rfd) linetunetcp(p.wfd);
  }
  int domain = 0;
  socklen_t dlen = sizeof domain;
  p.tcpsock = p.kind == LineKind::Socket &&
              getsockopt(p.rfd, SOL_SOCKET, SO_DOMAIN, &domain, &dlen) == 0 &&
              (domain == AF_INET || domain == AF_INET6);
  p.held.clear();
  // Flags are saved before O_NONBLOCK is set, so lineclosos can restore them on descriptors shared
  // with other processes.
  p.savedflags = fcntl(p.rfd, F_GETFL);
  p.savedwflags = fcntl(p.wfd, F_GETFL);
  setnonblock(p.rfd);
  if (p.wfd != p.rfd) setnonblock(p.wfd);
  // Terminal settings are saved only for a serial line or a pty, and only if tcgetattr succeeds.
  p.havetermios = (p.kind == LineKind::Serial || p.kind == LineKind::Pty) &&
                  tcgetattr(p.rfd, &p.savedtermios) == 0;
  // A peer that goes away must not kill the program on the next write.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

void lineclosos(UartPort &p) {
  if (p.console) stdiolinegive();
  p.console = false;
  if (p.rfd >= 0) {
    // Terminal settings, flags and exclusive mode are restored before close, so the next user of
    // the device finds it as it was.
    if (p.havetermios) tcsetattr(p.rfd, TCSANOW, &p.savedtermios);
    if (p.savedflags >= 0) fcntl(p.rfd, F_SETFL, p.savedflags);
    if (p.kind == LineKind::Serial || p.kind == LineKind::Pty) ioctl(p.rfd, TIOCNXCL);
  }
  // The write side is closed separately only when it is a different descriptor.
  if (p.wfd >= 0 && p.wfd != p.rfd) {
    if (p.savedwflags >= 0) fcntl(p.wfd, F_SETFL, p.savedwflags);
    close(p.wfd);
  }
  if (p.rfd >= 0) close(p.rfd);  // also releases the flock
  p.rfd = p.wfd = -1;
  execstop(p);  // the command of an exec: line sees the end of its input
  p.havetermios = false;
  // -1 marks nothing saved, so a second call finds no descriptors and restores nothing.
  p.savedflags = p.savedwflags = -1;
  p.kind = LineKind::None;
}
