// The serial port service over the line driver (uart.h).
#include "line/serial.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <time.h>

#include "line/execline.h"
#include "line/linelog.h"
#include "line/uart.h"
#include "support/breaksig.h"
#include "support/logging.h"

LineService lineservice;

namespace {
const char *const counternames[CNT_COUNT] = {
    "Buffer overflows: %-4d", "Receive overruns: %-4d", "Break characters: %-4d",
    "Framing errors:   %-4d", "Parity errors:    %-4d", "Transmit errors:  %-4d",
    "DSR errors:       %-4d", "CTS errors:       %-4d",
};

// The port number of a "COMn" name (1..4), 0 for the names of the other
// lines, -1 for anything else.
int portnumber(const char *port) {
  if (port[0] == '/' || std::string(port) == "stdio" ||
      std::string(port).compare(0, 4, "tcp:") == 0 ||
      std::string(port).compare(0, 11, "tcp-listen:") == 0 || execname(port))
    return 0;
  int n = -1;
  if (std::sscanf(port, "COM%d", &n) != 1 || n < 1 || n > 4) return -1;
  return n;
}

// The line a COMn name stands for.
std::string comdevice(int n) {
  char var[24], dev[32];
  std::snprintf(var, sizeof var, "VELKCOM%d", n);
  const char *env = std::getenv(var);
  if (env && *env && portnumber(env) == 0) return env;
  std::snprintf(dev, sizeof dev, "/dev/ttyS%d", n - 1);
  return dev;
}

void modemcheck(const char *who) {
  if (logstate.debuglevel < 4) return;
  uint8_t status = uartmodem();
  if (status != lineservice.lastmodem) {
    lineservice.lastmodem = status;
    logmsg(4, "%s: Modem status changed to %#02x", who, status);
  }
}

// The calendar clock (time() may lag it by a tick).
struct timespec calendarnow() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// Programs the port once it is selected and named; steps 5 to 7 of an open.
int startline(uint16_t speed) {
  LineService &s = lineservice;
  uartsavevec();
  int ok = uartinstall();
  if (ok && !uartspeedok(speed)) {
    logmsg(0, "openline: speed %u is not supported by %s", speed, uartport().target.c_str());
    uartremove();
    ok = 0;
  }
  uartconfig(speed, s.linetype, 'N', 1, 'D');
  s.speed = speed;
  uartdtron();
  if (linelogopen(s)) logmsg(15, "openline: logging serial line data to %s", LINEDATALOG);
  s.open = true;
  return ok ? 0 : -1;
}

void beginopen(const char *port, uint16_t speed, bool direct) {
  if (lineservice.open) closeline();
  logmsg(15, "openline: %s, %d", port, speed);
  lineservice.lastdir = LineService::NONE;
  lineservice.gonelogged = false;
  lineservice.linetype = direct ? 'D' : 'M';
  lineservice.reliable = false;
}

// TCP is reliable by itself, and so is a command's standard input and
// output (ssh, a TLS client: the link below carries its own checks); every
// other line only when its modem file says so.
bool reliablename(const char *port) {
  return std::strncmp(port, "tcp:", 4) == 0 || std::strncmp(port, "tcp-listen:", 11) == 0 ||
         execname(port);
}

long monotonicms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}
}  // namespace

int openline(const char *port, uint16_t speed, bool direct, const char *address) {
  if (!port) port = "";
  beginopen(port, speed, direct);
  int n = portnumber(port);
  if (n < 0) {
    logmsg(0, "Communications port must be format COMx, was %s", port);
    FATALEXIT();
  }
  uartselect(n);
  uarttarget(n == 0 ? port : comdevice(n).c_str());
  uartport().address = address ? address : "";
  lineservice.reliable = reliablename(port);
  return startline(speed);
}

int openlinefd(int fd, const char *name, uint16_t speed, bool direct) {
  if (!name) name = "";
  beginopen(name, speed, direct);
  uartselect(0);
  uartadopt(fd, name);
  return startline(speed);
}

uint16_t sread(char *buffer, uint16_t wanted, uint16_t timeout) {
  checkbreak();  // a break that came while data kept flowing (no wait was cut short)
  lineservice.used = true;
  time_t start = calendarnow().tv_sec;
  for (;;) {
    uint16_t pending = uartrxready(wanted);
    logmsg(20, "sread: pending=%d, wanted=%d", pending, wanted);
    modemcheck("sread");
    if (pending >= wanted) {
      for (uint16_t i = 0; i < wanted; i++) buffer[i] = static_cast<char>(uartgetc());
      linelogwrite(lineservice, LineService::READ, buffer, wanted);
      return pending;
    }
    // The time-out ends when the calendar clock reaches start + timeout.
    struct timespec now = calendarnow();
    long elapsed = static_cast<long>(now.tv_sec - start);
    if (elapsed >= static_cast<long>(timeout) || uartgone()) return pending;
    long left = (start + timeout - now.tv_sec) * 1000L - now.tv_nsec / 1000000L;
    if (left > 1000) left = 1000;  // a clock that jumps is noticed within a second
    uartwaitrx(wanted, static_cast<int>(left < 1 ? 1 : left));
    checkbreak();  // a signal that came just before the wait: seen within a second
  }
}

int swrite(const char *data, uint16_t length) {
  checkbreak();  // a break that came while data kept flowing (no wait was cut short)
  lineservice.used = true;
  for (uint16_t i = 0; i < length; i++) {
    modemcheck("swrite");
    uartputc(static_cast<uint8_t>(data[i]));
  }
  uartpush();
  linelogwrite(lineservice, LineService::WRITE, data, length);
  return length;
}

long sreadsome(char *buffer, size_t max, uint16_t timeout) {
  checkbreak();  // a break that came while data kept flowing (no wait was cut short)
  lineservice.used = true;
  long deadline = monotonicms() + 1000L * timeout;
  for (;;) {
    size_t n = uartreadbulk(reinterpret_cast<uint8_t *>(buffer), max);
    if (n > 0) {
      linelogwrite(lineservice, LineService::READ, buffer, n);
      return static_cast<long>(n);
    }
    if (max == 0) return 0;
    if (uartrxgone()) return -1;
    long left = deadline - monotonicms();
    if (left <= 0) return 0;
    uartwaitrx(1, static_cast<int>(left > 1000 ? 1000 : left));
    checkbreak();
  }
}

long sreadfor(char *buffer, size_t max, size_t wanted, int ms, size_t ahead) {
  checkbreak();  // a break that came while data kept flowing (no wait was cut short)
  lineservice.used = true;
  size_t n = uartreadfor(reinterpret_cast<uint8_t *>(buffer), max, wanted, ms, ahead);
  if (n > 0) {
    linelogwrite(lineservice, LineService::READ, buffer, n);
    return static_cast<long>(n);
  }
  return max > 0 && uartrxgone() ? -1 : 0;
}

uint32_t sreadrate() { return uartport().installed ? uartport().rxpace : 0; }

bool swritebulk(const char *data, size_t length, bool more) {
  checkbreak();  // a break that came while data kept flowing (no wait was cut short)
  lineservice.used = true;
  bool ok = uartwritebulk(reinterpret_cast<const uint8_t *>(data), length, more);
  linelogwrite(lineservice, LineService::WRITE, data, length);
  return ok;
}

void sflush() { uartflushbulk(); }

bool linereliable() { return lineservice.reliable; }

bool linequick() { return lineservice.reliable && linenetwork(); }

void setreliable(bool on) { lineservice.reliable = on; }

void ssendbrk(int duration) {
  logmsg(12, "ssendbrk: %d", duration);
  uartbreak();
}

void closeline() {
  if (!lineservice.open) FATALEXIT();
  lineservice.open = false;
  uartdtroff();
  uartquiet();
  uartremove();
  linelogclose(lineservice);
  uint16_t counters[CNT_COUNT];
  uartcounters(counters);
  for (int i = 0; i < CNT_COUNT; i++) logmsg(3, counternames[i], counters[i]);
}

void hangup() {
  if (!lineservice.used) return;
  lineservice.used = false;
  // A socket or pipe has no DTR to drop and no modem to let settle:
  // closing it is the hang-up.
  if (linequick()) return;
  uartdtroff();
  logmsg(3, "hangup: Dropped DTR");
  uartidle(500);
  uartdtron();
  uartidle(500);
}

void setspeed(uint16_t speed) {
  if (!uartspeedok(speed)) {
    logmsg(0, "setspeed: speed %u is not supported by %s, staying at %u", speed,
           uartport().target.c_str(), lineservice.speed);
    return;
  }
  uartquiet();
  uartconfig(speed, lineservice.linetype, 'N', 1, 'D');
  lineservice.speed = speed;
}

void setflow(bool on) {
  uartquiet();
  uartconfig(lineservice.speed, lineservice.linetype, 'N', 1, on ? 'E' : 'D');
}

uint16_t getspeed() { return lineservice.speed; }

bool lineopen() { return lineservice.open; }

bool linestdio() { return lineservice.open && uartport().console; }

bool linenetwork() {
  LineKind k = uartport().kind;
  return lineservice.open && (k == LineKind::Socket || k == LineKind::Pipe);
}

// The receive count comes first: it takes what the system holds, which is
// how an end of file is seen.
bool linegone() { return lineservice.open && uartrxcount() == 0 && uartgone(); }

bool lineended() { return lineservice.open && uartgone(); }

bool linegonenote(int level, const char *who) {
  if (!linegone()) return false;
  if (!lineservice.gonelogged) {
    lineservice.gonelogged = true;
    logmsg(level, "%s: the line is gone (closed by the other side, hung up or carrier lost)", who);
  }
  return true;
}

uint16_t swait(int ms) { return uartwaitrx(1, ms); }

bool sdrain(int ms) { return uartdrain(ms); }

void resetline() {
  linelogclose(lineservice);
  uartreset();
  lineservice = LineService();
}
