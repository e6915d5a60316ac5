/*
 * Maps telephone numbers to Unix-domain sockets under one directory: listening binds
 * "<dir>/<number>.sock", and dialing either reads a fixed result from the regular file
 * "<dir>/<number>" or connects to that socket. Both go through socketaddress, which refuses a path
 * that would not fit in sun_path.
 */
#include "callsocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
bool socketaddress(const std::string &path, struct sockaddr_un *sa) {
  std::memset(sa, 0, sizeof *sa);
  sa->sun_family = AF_UNIX;
  // The length test leaves room for the terminating NUL, which the copy includes.
  if (path.size() >= sizeof sa->sun_path) return false;
  std::memcpy(sa->sun_path, path.c_str(), path.size() + 1);
  return true;
}
}  // namespace

int listennumber(const std::string &dir, const std::string &number) {
  std::string path = dir + "/" + number + ".sock";
  struct sockaddr_un sa;
  if (!socketaddress(path, &sa)) {
    fprintf(stderr, "modemsim: socket path %s is too long\n", path.c_str());
    return -1;
  }
  // Removes a leftover socket file so bind does not fail on an existing path.
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 ||
      listen(fd, 4) != 0) {
    fprintf(stderr, "modemsim: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

void unlistennumber(const std::string &dir, const std::string &number) {
  unlink((dir + "/" + number + ".sock").c_str());
}

int dialnumber(const std::string &dir, const std::string &number, std::string *result) {
  *result = "NO CARRIER";
  if (number.empty()) return -1;
  std::string fixed = dir + "/" + number;
  struct stat st;
  if (stat(fixed.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    FILE *f = fopen(fixed.c_str(), "r");
    char line[64] = "";
    if (f && fgets(line, sizeof line, f)) {
      line[strcspn(line, "\r\n")] = '\0';
      // An empty first line keeps NO CARRIER; fgets truncates a longer line to 63 characters.
      if (line[0] != '\0') *result = line;
    }
    if (f) fclose(f);
    return -1;
  }
  struct sockaddr_un sa;
  if (!socketaddress(fixed + ".sock", &sa)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
