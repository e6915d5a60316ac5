// modemsim: a Hayes-style modem on a pseudo-terminal.
//
//   modemsim --number N --dir DIR [--speed BPS] [--rings N]
//            [--ring-interval MS] [--link PATH]
//
// Prints the path of the pseudo-terminal that plays the modem's serial
// port on its first line of standard output, then serves it until SIGTERM
// or SIGINT.  Two emulators given the same DIR call each other by number
// (see callsocket.h).  Commands: AT, ATZ, AT&F, ATE0/1, ATV0/1, ATQ0/1,
// ATSn=v, ATSn?, ATH, ATA, ATD[T|P]number, ATO, ATI; results OK, ERROR,
// RING, CONNECT <speed>, NO CARRIER, BUSY, NO ANSWER.  A ringing modem
// rings every ring interval, answers by itself after S0 rings (S0=0:
// never), and gives up after --rings rings.  Online, "+++" between two
// guard times of silence (S12 fiftieths of a second) returns to command
// mode with the call kept.  A hang-up on one side (ATH, DTR dropped by
// setting the line's speed to 0, or closing the line) gives NO CARRIER on
// the other.  The connection speed is the lower of the two --speed values.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "atcommand.h"
#include "callsocket.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

volatile sig_atomic_t stopping = 0;
extern "C" void onstop(int) { stopping = 1; }

struct Options {
  std::string number, dir, link;
  unsigned speed = 2400;
  int rings = 8;
  int ringms = 1000;
};

enum class State { Idle, Dialing, Ringing, Online, OnlineCmd };

struct Modem {
  Options opt;
  int master = -1;
  int listenfd = -1;
  int peer = -1;
  bool lineopen = false;  // the pseudo-terminal's far side is open
  bool dtr = true;
  State state = State::Idle;
  ModemRegisters regs;
  std::string cmd;        // command line being typed
  std::string control;    // control line from the peer before the answer
  unsigned peerspeed = 0;
  unsigned linkspeed = 0;
  int ringcount = 0;
  Clock::time_point nextring, dialdeadline, lastin, plustime;
  int pluscount = 0;      // "+" held back while an escape may be coming
};

Modem m;

Ms guard() { return Ms(m.regs.s[12] * 20); }

void toline(const std::string &s) {
  if (!m.lineopen || s.empty()) return;
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(m.master, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void topeer(const std::string &s) {
  if (m.peer >= 0 && !s.empty()) (void)!send(m.peer, s.data(), s.size(), MSG_NOSIGNAL);
}

void result(const std::string &text) {
  if (m.regs.quiet) return;
  if (m.regs.verbose) {
    toline("\r\n" + text + "\r\n");
    return;
  }
  const char *code = "4";
  if (text == "OK") code = "0";
  else if (text.compare(0, 7, "CONNECT") == 0) code = "1";
  else if (text == "RING") code = "2";
  else if (text == "NO CARRIER") code = "3";
  else if (text == "BUSY") code = "7";
  else if (text == "NO ANSWER") code = "8";
  toline(std::string(code) + "\r");
}

void droppeer() {
  if (m.peer >= 0) close(m.peer);
  m.peer = -1;
  m.control.clear();
  m.pluscount = 0;
  m.state = State::Idle;
}

void connected(unsigned speed) {
  m.linkspeed = speed;
  m.state = State::Online;
  m.lastin = Clock::now();
  m.pluscount = 0;
  result("CONNECT " + std::to_string(speed));
}

void answer() {
  unsigned speed = m.peerspeed != 0 && m.peerspeed < m.opt.speed ? m.peerspeed : m.opt.speed;
  topeer("A" + std::to_string(speed) + "\n");
  connected(speed);
}

void dial(const std::string &number) {
  if (number == m.opt.number) {
    result("BUSY");
    return;
  }
  std::string text;
  int fd = dialnumber(m.opt.dir, number, &text);
  if (fd < 0) {
    result(text);
    return;
  }
  m.peer = fd;
  m.control.clear();
  topeer("D" + std::to_string(m.opt.speed) + "\n");
  m.state = State::Dialing;
  m.dialdeadline = Clock::now() + std::chrono::seconds(m.regs.s[7]);
}

void runcommand(const std::string &line) {
  AtResult r = runatline(line, m.regs);
  switch (r.action) {
    case AtAction::None: result("OK"); break;
    case AtAction::Error: result("ERROR"); break;
    case AtAction::Show: toline("\r\n" + r.text + "\r\n"); result("OK"); break;
    case AtAction::Reset:
    case AtAction::Hangup:
      if (m.state == State::OnlineCmd || m.state == State::Ringing) droppeer();
      result("OK");
      break;
    case AtAction::Answer:
      if (m.state == State::Ringing) answer();
      else result("NO CARRIER");
      break;
    case AtAction::Online:
      if (m.state == State::OnlineCmd) connected(m.linkspeed);
      else result("NO CARRIER");
      break;
    case AtAction::Dial:
      if (m.state == State::Idle) dial(r.number);
      else result("ERROR");
      break;
  }
}

// A byte typed in command mode.
void commandbyte(char c) {
  if (m.state == State::Dialing) {  // any key aborts the dial
    droppeer();
    result("NO CARRIER");
    return;
  }
  if (m.regs.echo) toline(std::string(1, c));
  if (c == '\r') {
    std::string line = m.cmd;
    m.cmd.clear();
    size_t at = 0;
    while (at + 1 < line.size() && !((line[at] == 'A' || line[at] == 'a') &&
                                     (line[at + 1] == 'T' || line[at + 1] == 't')))
      at++;
    if (at + 1 < line.size()) runcommand(line.substr(at + 2));
  } else if (c == '\b' || c == 0x7F) {
    if (!m.cmd.empty()) m.cmd.pop_back();
  } else if (c != '\n' && m.cmd.size() < 255) {
    m.cmd += c;
  }
}

// Bytes typed while online: relayed, except an escape "+++" framed by
// guard times of silence.
void onlinebytes(const char *p, size_t n) {
  std::string out;
  Clock::time_point now = Clock::now();
  for (size_t i = 0; i < n; i++) {
    char c = p[i];
    if (m.pluscount > 0 && c == '+' && m.pluscount < 3) {
      m.pluscount++;
      m.plustime = now;
      continue;
    }
    if (m.pluscount > 0) {
      out.append(static_cast<size_t>(m.pluscount), '+');
      m.pluscount = 0;
    } else if (c == '+' && now - m.lastin >= guard()) {
      m.pluscount = 1;
      m.plustime = now;
      continue;
    }
    out += c;
    m.lastin = now;
  }
  if (m.pluscount == 0) m.lastin = now;
  topeer(out);
}

void linebytes() {
  char buf[512];
  ssize_t n = read(m.master, buf, sizeof buf);
  if (n <= 0) return;
  if (m.state == State::Online) {
    onlinebytes(buf, static_cast<size_t>(n));
    return;
  }
  for (ssize_t i = 0; i < n; i++) {
    commandbyte(buf[i]);
    if (m.state == State::Online) {  // ATA or ATO: the rest is data
      onlinebytes(buf + i + 1, static_cast<size_t>(n - i - 1));
      return;
    }
  }
}

// Control line from the peer before the call is answered.
void controlline(const std::string &line, const std::string &rest) {
  if (m.state == State::Ringing && line[0] == 'D') {
    m.peerspeed = static_cast<unsigned>(atoi(line.c_str() + 1));
    return;
  }
  if (m.state != State::Dialing) return;
  if (line[0] == 'A') {
    connected(static_cast<unsigned>(atoi(line.c_str() + 1)));
    toline(rest);
  } else {
    droppeer();
    result(line[0] == 'B' ? "BUSY" : "NO ANSWER");
  }
}

void peerbytes() {
  char buf[512];
  ssize_t n = recv(m.peer, buf, sizeof buf, 0);
  if (n <= 0) {
    State was = m.state;
    droppeer();
    if (was == State::Dialing) result("NO ANSWER");
    else if (was == State::Online || was == State::OnlineCmd) result("NO CARRIER");
    return;
  }
  if (m.state == State::Online) {
    toline(std::string(buf, static_cast<size_t>(n)));
    return;
  }
  if (m.state == State::OnlineCmd) return;  // not shown in command mode
  m.control.append(buf, static_cast<size_t>(n));
  size_t nl;
  while (m.peer >= 0 && (m.state == State::Ringing || m.state == State::Dialing) &&
         (nl = m.control.find('\n')) != std::string::npos) {
    std::string line = m.control.substr(0, nl);
    std::string rest = m.control.substr(nl + 1);
    m.control = rest;
    if (!line.empty()) controlline(line, rest);
    if (m.state == State::Online) m.control.clear();
  }
  if (m.control.size() > 64) m.control.clear();
}

void incoming() {
  int fd = accept4(m.listenfd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (m.state != State::Idle) {
    (void)!send(fd, "B\n", 2, MSG_NOSIGNAL);
    close(fd);
    return;
  }
  m.peer = fd;
  m.peerspeed = 0;
  m.control.clear();
  m.state = State::Ringing;
  m.ringcount = 0;
  m.nextring = Clock::now();
}

void ringtick() {
  m.ringcount++;
  if (m.ringcount > m.opt.rings) {
    topeer("N\n");
    droppeer();
    return;
  }
  result("RING");
  if (m.regs.s[0] > 0 && m.ringcount >= m.regs.s[0]) {
    answer();
    return;
  }
  m.nextring += Ms(m.opt.ringms);
}

// The far side of the line hung up: DTR dropped or the line closed.
void linehangup(bool closed) {
  if (m.state != State::Idle) droppeer();
  m.cmd.clear();
  if (closed) m.regs = ModemRegisters();
}

// Look at the far side of the pseudo-terminal: open or closed, DTR.
void checkline() {
  struct pollfd p = {m.master, POLLIN, 0};
  poll(&p, 1, 0);
  bool open = (p.revents & POLLHUP) == 0;
  if (m.lineopen && !open) linehangup(true);
  m.lineopen = open;
  struct termios t;
  if (tcgetattr(m.master, &t) != 0) return;
  bool dtr = cfgetospeed(&t) != B0;
  if (m.dtr && !dtr && open) linehangup(false);
  m.dtr = dtr;
}

int msuntil(Clock::time_point t) {
  auto d = std::chrono::duration_cast<Ms>(t - Clock::now()).count();
  return d < 0 ? 0 : static_cast<int>(d);
}

void timers() {
  Clock::time_point now = Clock::now();
  if (m.state == State::Ringing && now >= m.nextring) ringtick();
  if (m.state == State::Dialing && now >= m.dialdeadline) {
    droppeer();
    result("NO CARRIER");
  }
  if (m.state == State::Online && m.pluscount == 3 && now - m.plustime >= guard()) {
    m.pluscount = 0;
    m.state = State::OnlineCmd;
    result("OK");
  }
}

void serve() {
  while (!stopping) {
    checkline();
    int wait = 100;  // the far side's open state and DTR are looked at this often
    if (m.state == State::Ringing) wait = std::min(wait, msuntil(m.nextring));
    if (m.state == State::Dialing) wait = std::min(wait, msuntil(m.dialdeadline));
    if (m.state == State::Online && m.pluscount == 3) wait = std::min(wait, msuntil(m.plustime + guard()));
    struct pollfd p[3] = {{m.listenfd, POLLIN, 0}, {m.peer, POLLIN, 0}, {m.lineopen ? m.master : -1, POLLIN, 0}};
    if (poll(p, 3, wait) > 0) {
      if (p[2].revents & POLLIN) linebytes();
      if (m.peer >= 0 && (p[1].revents & (POLLIN | POLLHUP))) peerbytes();
      if (p[0].revents & POLLIN) incoming();
    }
    timers();
  }
}

bool options(int argc, char **argv, Options &o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--number") o.number = v;
    else if (k == "--dir") o.dir = v;
    else if (k == "--link") o.link = v;
    else if (k == "--speed") o.speed = static_cast<unsigned>(atoi(v.c_str()));
    else if (k == "--rings") o.rings = atoi(v.c_str());
    else if (k == "--ring-interval") o.ringms = atoi(v.c_str());
    else return false;
  }
  return argc % 2 == 1 && !o.number.empty() && !o.dir.empty() && o.speed > 0 && o.ringms > 0;
}

int openmaster() {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) return -1;
  struct termios t;
  if (tcgetattr(fd, &t) == 0) {  // on Linux this is the far side's mode
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

}  // namespace

int main(int argc, char **argv) {
  if (!options(argc, argv, m.opt)) {
    fprintf(stderr, "usage: modemsim --number N --dir DIR [--speed BPS] [--rings N] "
                    "[--ring-interval MS] [--link PATH]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onstop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  m.master = openmaster();
  if (m.master < 0) {
    perror("modemsim: pseudo-terminal");
    return 1;
  }
  m.listenfd = listennumber(m.opt.dir, m.opt.number);
  if (m.listenfd < 0) return 1;
  const char *path = ptsname(m.master);
  if (!m.opt.link.empty()) {
    unlink(m.opt.link.c_str());
    if (symlink(path, m.opt.link.c_str()) != 0) perror("modemsim: link");
  }
  printf("%s\n", path);
  fflush(stdout);
  serve();
  droppeer();
  unlistennumber(m.opt.dir, m.opt.number);
  if (!m.opt.link.empty()) unlink(m.opt.link.c_str());
  return 0;
}
