// Terminal controls of a line: raw mode, speed, DTR/RTS, modem status,
// break and the kernel's error counters.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "line/lineos.h"
#include "line/serial.h"
#include "support/logging.h"

namespace {
struct SpeedCode {
  uint16_t bps;
  speed_t code;
};
const SpeedCode speedtable[] = {
    {50, B50},     {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},   {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600},
};

speed_t speedcode(uint16_t bps) {
  for (const SpeedCode &s : speedtable)
    if (s.bps == bps) return s.code;
  return B0;
}

bool isterminal(const UartPort &p) {
  return p.kind == LineKind::Serial || p.kind == LineKind::Pty;
}
}  // namespace

LineKind linekindof(int fd) {
  if (isatty(fd)) {
    int lines = 0;
    return ioctl(fd, TIOCMGET, &lines) == 0 ? LineKind::Serial : LineKind::Pty;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) return LineKind::Socket;
  return LineKind::Pipe;
}

uint16_t terminalspeed(int fd) {
  struct termios t;
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) return 0;
  speed_t code = cfgetospeed(&t);
  for (const SpeedCode &s : speedtable)
    if (s.code == code) return s.bps;
  return 0;
}

bool linespeedok(const UartPort &p, uint16_t speed) {
  return p.kind != LineKind::Serial || speedcode(speed) != B0;
}

void lineraw(UartPort &p, uint16_t speed) {
  if (!isterminal(p)) return;
  struct termios t;
  if (tcgetattr(p.rfd, &t) != 0) {
    logmsg(1, "uartconfig: cannot read the settings of %s: %s", p.target.c_str(),
           strerror(errno));
    return;
  }
  // Everything off but what a raw 8N1 line needs, whatever was set before:
  // no echo, no line editing, no signals, no output processing, no kernel
  // flow control (ours does it), modem lines ignored by the kernel (the
  // driver looks at them itself), breaks and bad parity not passed as data.
  t.c_iflag = IGNBRK | IGNPAR;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (p.kind == LineKind::Serial) {
    speed_t code = speedcode(speed);
    if (code != B0)
      cfsetspeed(&t, code);
    else
      logmsg(0, "uartconfig: speed %u is not supported by %s", speed, p.target.c_str());
  } else {
    logmsg(5, "uartconfig: %s has no speed; %u ignored", p.target.c_str(), speed);
  }
  if (tcsetattr(p.rfd, TCSANOW, &t) != 0)
    logmsg(1, "uartconfig: cannot program %s: %s", p.target.c_str(), strerror(errno));
}

void linedtr(UartPort &p, bool on) {
  if (p.kind != LineKind::Serial) {
    logmsg(5, "uartdtr%s: %s has no DTR", on ? "on" : "off", p.target.c_str());
    return;
  }
  int bits = TIOCM_DTR | TIOCM_RTS;
  ioctl(p.rfd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

uint8_t linemodemlines(UartPort &p) {
  if (p.kind != LineKind::Serial) return MSR_DCD | MSR_DSR | MSR_CTS;
  int lines = 0;
  if (ioctl(p.rfd, TIOCMGET, &lines) != 0) return 0;
  uint8_t v = 0;
  if (lines & TIOCM_CAR) v |= MSR_DCD;
  if (lines & TIOCM_RNG) v |= MSR_RI;
  if (lines & TIOCM_DSR) v |= MSR_DSR;
  if (lines & TIOCM_CTS) v |= MSR_CTS;
  return v;
}

void linebreak(UartPort &p) {
  if (p.kind != LineKind::Serial) {
    logmsg(5, "uartbreak: %s has no break", p.target.c_str());
    return;
  }
  tcsendbreak(p.rfd, 0);  // a quarter second or more on Linux
}

void lineicount(UartPort &p, int out[5]) {
  for (int i = 0; i < 5; i++) out[i] = 0;
  if (p.kind != LineKind::Serial) return;
  struct serial_icounter_struct ic;
  std::memset(&ic, 0, sizeof ic);
  if (ioctl(p.rfd, TIOCGICOUNT, &ic) != 0) return;
  out[0] = ic.overrun;
  out[1] = ic.buf_overrun;
  out[2] = ic.brk;
  out[3] = ic.frame;
  out[4] = ic.parity;
}

int lineoutq(UartPort &p) {
  if (p.kind == LineKind::None || p.kind == LineKind::Pipe) return 0;
  int n = 0;
  // TIOCOUTQ and SIOCOUTQ are one request: terminals and stream sockets.
  if (ioctl(p.wfd, TIOCOUTQ, &n) != 0 || n == 0) return 0;
  struct pollfd pf = {p.wfd, 0, 0};
  if (poll(&pf, 1, 0) == 1 && (pf.revents & (POLLHUP | POLLERR))) return 0;
  return n;
}
