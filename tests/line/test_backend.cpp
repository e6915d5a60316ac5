// Lines by name: COM names, device paths, TCP both ways, standard input and
// output; refusal of malformed names and of a device in use.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "linetest.h"

namespace {
int listenon(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int connectto(int port, int tries) {
  for (int i = 0; i < tries; i++) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return s;
    close(s);
    poll(nullptr, 0, 20);
  }
  return -1;
}

// Both directions over the open line, with `fd` the far end.
void exchange(int fd) {
  EXPECT_EQ(swrite("ping", 4), 4);
  EXPECT_EQ(readfor(fd, 4, 2000), "ping");
  ASSERT_TRUE(writeall(fd, "pong"));
  char buf[4];
  ASSERT_GE(sread(buf, 4, 3), 4);
  EXPECT_EQ(std::string(buf, 4), "pong");
}
}  // namespace

using PortName = LineTest;

TEST_F(PortName, MalformedNamesEndTheProgram) {
  for (const char *name : {"com1", "COM", "COM5", "COM0", "COM-1", "ttyS0", "", "Stdio"}) {
    EXPECT_EXIT(
        {
          logstate.stream = stderr;
          openline(name, 2400, true);
        },
        ::testing::ExitedWithCode(69),
        std::string("Communications port must be format COMx, was ") + name)
        << name;
  }
}

TEST_F(PortName, ComNameUsesItsVariableAndIgnoresTrailingText) {
  setenv("VELKCOM2", pty_.slavepath.c_str(), 1);
  EXPECT_EQ(openline("COM2 the modem", 9600, true), 0);
  unsetenv("VELKCOM2");
  EXPECT_EQ(uartport().number, 2);
  EXPECT_EQ(uartport().target, pty_.slavepath);
  exchange(far());
}

TEST_F(PortName, ComNameWithoutVariableIsTheSerialDevice) {
  unsetenv("VELKCOM3");
  openline("COM3", 9600, true);
  EXPECT_EQ(uartport().target, "/dev/ttyS2");
  closeline();
}

TEST_F(PortName, DevicePathOpensThatTerminal) {
  ASSERT_EQ(openline(pty_.slavepath.c_str(), 9600, false), 0);
  EXPECT_EQ(uartport().kind, LineKind::Pty);
  exchange(far());
  closeline();
}

TEST_F(PortName, DeviceInUseIsRefusedNotShared) {
  int other = open(pty_.slavepath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);  // another program has it
  EXPECT_EQ(openline(pty_.slavepath.c_str(), 9600, true), -1);
  EXPECT_EQ(count("openline: " + pty_.slavepath + " is in use by another program"), 1u);
  EXPECT_TRUE(lineopen());
  char c;
  EXPECT_EQ(sread(&c, 1, 0), 0);
  swrite("x", 1);
  EXPECT_EQ(readquiet(far(), 50), "");  // nothing went out
  closeline();
  // Once it is free the line can be had.
  close(other);
  EXPECT_EQ(openline(pty_.slavepath.c_str(), 9600, true), 0);
  exchange(far());
}

TEST_F(PortName, MissingDeviceFailsTheCallOnly) {
  EXPECT_EQ(openline("/nonexistent/tty", 9600, true), -1);
  EXPECT_EQ(count("openline: cannot open /nonexistent/tty:"), 1u);
  closeline();
}

using TcpLine = LineTest;

TEST_F(TcpLine, ConnectsToHostAndPort) {
  int port = freetcpport();
  int ls = listenon(port);
  ASSERT_GE(ls, 0);
  std::string name = "tcp:127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(openline(name.c_str(), 9600, false), 0);
  int peer = accept(ls, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(uartport().kind, LineKind::Socket);
  EXPECT_TRUE(linereliable());  // TCP needs no "reliable" option
  exchange(peer);
  // The far end hangs up: the line goes silent.
  close(peer);
  char c;
  EXPECT_EQ(sread(&c, 1, 1), 0);
  closeline();
  close(ls);
}

TEST_F(TcpLine, RefusedOrMalformedFailsTheCallOnly) {
  int port = freetcpport();
  std::string name = "tcp:127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(openline(name.c_str(), 9600, true), -1);
  EXPECT_EQ(count("openline: cannot connect to " + name), 1u);
  closeline();
  EXPECT_EQ(openline("tcp:nohostnorport", 9600, true), -1);
  EXPECT_EQ(count("openline: cannot make a line of tcp:nohostnorport"), 1u);
  closeline();
}

TEST_F(TcpLine, ListensAndTakesTheFirstCaller) {
  int port = freetcpport();
  for (std::string name : {"tcp-listen:127.0.0.1:", "tcp-listen:"}) {
    name += std::to_string(port);
    int rc = -2;
    std::thread opener([&] { rc = openline(name.c_str(), 9600, true); });
    int peer = connectto(port, 100);
    opener.join();
    ASSERT_GE(peer, 0) << name;
    ASSERT_EQ(rc, 0) << name;
    EXPECT_TRUE(linereliable()) << name;
    exchange(peer);
    closeline();
    close(peer);
  }
}

using StdioLine = LineTest;

TEST_F(StdioLine, UsesDescriptorsZeroAndOneAndKeepsOtherOutputOff) {
  SocketPair sp;
  fflush(stdout);
  fflush(stderr);
  int saved[3] = {dup(0), dup(1), dup(2)};
  dup2(sp.a, 0);
  dup2(sp.a, 1);
  dup2(sp.a, 2);  // inetd hands the connection over as 0, 1 and 2
  logstate.echo = true;
  int rc = openline("stdio", 9600, true);
  bool echo = logstate.echo;
  bool reliable = linereliable();  // stdio may be a serial line under getty
  printf("stray output\n");
  fflush(stdout);
  fprintf(stderr, "stray error\n");
  logmsg(1, "a logged line");
  swrite("line data", 9);
  writeall(sp.b, "reply");
  char buf[5] = {};
  uint16_t got = sread(buf, 5, 3);
  closeline();
  bool echoback = logstate.echo;
  logmsg(1, "after the close");  // the console is still the connection
  resetline();                   // puts standard output and error back
  for (int i = 0; i < 3; i++) {
    dup2(saved[i], i);
    close(saved[i]);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(echo);
  EXPECT_FALSE(reliable);
  EXPECT_TRUE(echoback);
  EXPECT_GE(got, 5);
  EXPECT_EQ(std::string(buf, 5), "reply");
  // Only line traffic reached the connection; standard output went to the log.
  EXPECT_EQ(readquiet(sp.b, 100), "line data");
  EXPECT_NE(logtext().find("stray output"), std::string::npos);
  EXPECT_EQ(logtext().find("stray error"), std::string::npos);
}

namespace {
// TCP_NODELAY and SO_KEEPALIVE as the descriptor has them ("-" when the
// descriptor is no TCP socket and does not know the option).
std::string tuning(int fd) {
  int nodelay = 0, keepalive = 0;
  socklen_t len = sizeof nodelay;
  if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len) != 0) return "-";
  len = sizeof keepalive;
  getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &len);
  return std::string(nodelay ? "nodelay" : "delay") + (keepalive ? "+keepalive" : "");
}

// The far end of a fresh loopback connection, and our end in *mine.
int loopbackpair(int *mine) {
  int port = freetcpport();
  int ls = listenon(port);
  int c = connectto(port, 100);
  *mine = accept(ls, nullptr, nullptr);
  close(ls);
  return c;
}
}  // namespace

// However the line's socket came, it is tuned on the descriptor itself:
// connected, accepted, adopted, or inherited on standard input and output
// (inetd, a socket unit), where the name says nothing about TCP.
TEST_F(TcpLine, EverySocketIsTunedHoweverItCame) {
  enum How { Connect, Listen, Adopt, Stdio, StdioUnix };
  struct Case {
    How how;
    const char *want;
  } cases[] = {
      {Connect, "nodelay+keepalive"},
      {Listen, "nodelay+keepalive"},
      {Adopt, "nodelay+keepalive"},
      {Stdio, "nodelay+keepalive"},
      {StdioUnix, "-"},  // a socket pair is left alone, and still works
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.how);
    resetline();
    int port = freetcpport();
    int far = -1, rc = -2;
    int saved[2] = {-1, -1};
    if (c.how == Connect) {
      int ls = listenon(port);
      std::string name = "tcp:127.0.0.1:" + std::to_string(port);
      rc = openline(name.c_str(), 9600, true);
      far = accept(ls, nullptr, nullptr);
      close(ls);
    } else if (c.how == Listen) {
      std::string name = "tcp-listen:127.0.0.1:" + std::to_string(port);
      std::thread opener([&] { rc = openline(name.c_str(), 9600, true); });
      far = connectto(port, 100);
      opener.join();
    } else if (c.how == Adopt) {
      int mine = -1;
      far = loopbackpair(&mine);
      rc = openlinefd(mine, "adopted", 9600, true);
    } else {
      int mine = -1;
      if (c.how == Stdio) {
        far = loopbackpair(&mine);
      } else {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        mine = sv[0];
        far = sv[1];
      }
      ASSERT_EQ(tuning(mine), c.how == Stdio ? "delay" : "-");  // as accept(2) gives it
      fflush(stdout);
      saved[0] = dup(0);
      saved[1] = dup(1);
      dup2(mine, 0);
      dup2(mine, 1);
      close(mine);
      rc = openline("stdio", 9600, true);
    }
    ASSERT_EQ(rc, 0);
    ASSERT_GE(far, 0);
    EXPECT_EQ(tuning(uartport().rfd), c.want);
    EXPECT_EQ(tuning(uartport().wfd), c.want);
    exchange(far);
    closeline();
    resetline();
    for (int i = 0; i < 2; i++)
      if (saved[i] >= 0) dup2(saved[i], i), close(saved[i]);
    close(far);
  }
}

TEST(TerminalSpeed, ATerminalsOwnSpeedOrNone) {
  PtyPair pty;
  ASSERT_GE(pty.slave, 0);
  for (auto c : {std::pair<speed_t, uint16_t>{B2400, 2400}, {B38400, 38400}, {B57600, 57600},
                 {B115200, 0}}) {
    struct termios t;
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    cfsetspeed(&t, c.first);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0);
    EXPECT_EQ(terminalspeed(pty.slave), c.second);
  }
  SocketPair sp;
  EXPECT_EQ(terminalspeed(sp.a), 0);
  EXPECT_EQ(terminalspeed(-1), 0);
}
