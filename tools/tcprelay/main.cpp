// tcprelay: a TCP relay that acts as a long link between a caller and a
// listening program.
//
//   tcprelay --listen PORT --to HOST:PORT [--rate BYTES/S] [--latency MS]
//            [--cut N] [--cut-back N] [--connections N]
//
// Listens on 127.0.0.1:PORT (0: a free port) and prints "listening PORT"
// once callers can connect.  Each caller is connected to HOST:PORT and
// relayed (relay.h) until both directions have ended; then the next one
// is taken, until --connections callers have been served (default: until
// SIGTERM).  --cut ends a connection after N bytes from the caller have
// been delivered, closing both sides; --cut-back does the same after N
// bytes from the callee.  After each connection a line goes
// to standard output:
//   relayed <caller-to-callee> <callee-to-caller> [cut]
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "relay.h"

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: tcprelay --listen PORT --to HOST:PORT [--rate BYTES/S] [--latency MS]\n"
               "                [--cut N] [--cut-back N] [--connections N]\n");
  return 4;
}

int listenon(int port, int *bound) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    close(s);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return s;
}

int connectto(const std::string &hostport) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = hostport.substr(0, colon), port = hostport.substr(colon + 1);
  struct addrinfo hints = {}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
  int s = -1;
  for (struct addrinfo *a = res; a && s < 0; a = a->ai_next) {
    s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s >= 0 && connect(s, a->ai_addr, a->ai_addrlen) != 0) {
      close(s);
      s = -1;
    }
  }
  freeaddrinfo(res);
  return s;
}

void nodelay(int s) {
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}
}  // namespace

int main(int argc, char **argv) {
  RelayConfig c;
  int port = -1;
  long connections = -1;
  std::string to;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string o = argv[i], v = argv[i + 1];
    char *end = nullptr;
    double n = std::strtod(v.c_str(), &end);
    bool num = end && *end == '\0' && n >= 0;
    if (o == "--to") to = v;
    else if (o == "--listen" && num) port = static_cast<int>(n);
    else if (o == "--rate" && num) c.rate = n;
    else if (o == "--latency" && num) c.latencyms = static_cast<int>(n);
    else if (o == "--cut" && num) c.cutafter = static_cast<int64_t>(n);
    else if (o == "--cut-back" && num) c.cutback = static_cast<int64_t>(n);
    else if (o == "--connections" && num) connections = static_cast<long>(n);
    else return usage();
  }
  if (argc % 2 == 0 || port < 0 || to.empty()) return usage();
  signal(SIGPIPE, SIG_IGN);
  int bound = 0;
  int ls = listenon(port, &bound);
  if (ls < 0) {
    std::perror("tcprelay: listen");
    return 1;
  }
  std::printf("listening %d\n", bound);
  std::fflush(stdout);
  for (long served = 0; connections < 0 || served < connections; served++) {
    int caller = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller < 0) continue;
    int callee = connectto(to);
    if (callee < 0) {
      std::fprintf(stderr, "tcprelay: cannot connect to %s\n", to.c_str());
      close(caller);
      continue;
    }
    nodelay(caller);
    nodelay(callee);
    RelayCounts n = relay(caller, callee, c);
    std::printf("relayed %lld %lld%s\n", static_cast<long long>(n.forward),
                static_cast<long long>(n.backward), n.cut ? " cut" : "");
    std::fflush(stdout);
  }
  close(ls);
  return 0;
}
