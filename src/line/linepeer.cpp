// The address of the far end of a network line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>

#include "line/lineos.h"
#include "line/serial.h"

std::string peeraddress(int fd) {
  struct sockaddr_storage ss;
  socklen_t len = sizeof ss;
  // Any descriptor that is not a connected socket fails here, so the result is empty; len is in
  // and out, capped by the storage size.
  if (fd < 0 || getpeername(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) != 0) return "";
  char host[INET6_ADDRSTRLEN] = "";
  // Room for the longest IPv6 text plus the brackets, the colon and five port digits.
  char text[INET6_ADDRSTRLEN + 16];
  if (ss.ss_family == AF_INET) {
    auto *a = reinterpret_cast<struct sockaddr_in *>(&ss);
    if (inet_ntop(AF_INET, &a->sin_addr, host, sizeof host) == nullptr) return "";
    std::snprintf(text, sizeof text, "%s:%u", host, ntohs(a->sin_port));
  } else if (ss.ss_family == AF_INET6) {
    auto *a = reinterpret_cast<struct sockaddr_in6 *>(&ss);
    if (inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host) == nullptr) return "";
    // Brackets keep the port's colon apart from the address's own, e.g. "[::1]:540".
    std::snprintf(text, sizeof text, "[%s]:%u", host, ntohs(a->sin6_port));
  } else {
    return "";
  }
  return text;
}

std::string linepeer() {
  // No open line means no peer: an empty string, as for a non-network line.
  if (!lineopen()) return "";
  return peeraddress(uartport().rfd);
}
