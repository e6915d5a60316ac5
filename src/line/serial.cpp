// Provisional line service over a plain descriptor; the full service with
// the user-space driver, the backends and the line data log replaces it.
#include "line/serial.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "support/breaksig.h"
#include "support/logging.h"

namespace {
struct LineState {
  bool open = false;
  bool used = true;
  int fd = -1;
  uint16_t speed = 0;
  std::vector<char> rx;
};
LineState line;

void pump(int timeoutms) {
  struct pollfd p = {line.fd, POLLIN, 0};
  int r = poll(&p, 1, timeoutms);
  if (r < 0 && errno == EINTR) checkbreak();
  if (r > 0 && (p.revents & (POLLIN | POLLHUP))) {
    char buf[4096];
    ssize_t n = read(line.fd, buf, sizeof buf);
    if (n > 0) line.rx.insert(line.rx.end(), buf, buf + n);
  }
}
}  // namespace

int openline(const char *port, uint16_t, bool) {
  logmsg(0, "Communications port must be format COMx, was %s", port);
  FATALEXIT();
}

int openlinefd(int fd, const char *, uint16_t speed, bool) {
  line = LineState();
  line.fd = fd;
  line.speed = speed;
  line.open = true;
  return 0;
}

uint16_t sread(char *buffer, uint16_t wanted, uint16_t timeout) {
  line.used = true;
  time_t start = time(nullptr);
  for (;;) {
    pump(0);
    if (line.rx.size() >= wanted) {
      uint16_t have = static_cast<uint16_t>(line.rx.size() > 65535 ? 65535 : line.rx.size());
      std::memcpy(buffer, line.rx.data(), wanted);
      line.rx.erase(line.rx.begin(), line.rx.begin() + wanted);
      return have;
    }
    long elapsed = static_cast<long>(time(nullptr) - start);
    if (elapsed >= timeout) return static_cast<uint16_t>(line.rx.size());
    pump(static_cast<int>((timeout - elapsed) * 1000));
    if (line.rx.size() >= wanted) continue;
  }
}

int swrite(const char *data, uint16_t length) {
  line.used = true;
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(line.fd, data + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      checkbreak();
    } else if (n < 0 && errno == EAGAIN) {
      struct pollfd p = {line.fd, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      break;
    }
  }
  return length;
}

void ssendbrk(int duration) { logmsg(12, "ssendbrk: %d", duration); }

void closeline() {
  if (!line.open) FATALEXIT();
  line.open = false;
  if (line.fd >= 0) close(line.fd);
  line.fd = -1;
}

void hangup() {
  if (!line.used) return;
  line.used = false;
  logmsg(3, "hangup: Dropped DTR");
}

void setspeed(uint16_t speed) { line.speed = speed; }
void setflow(bool) {}
uint16_t getspeed() { return line.speed; }
bool lineopen() { return line.open; }
