// Two f engines for the tests: the sender runs in a forked child, the
// receiver in the test process, each on its own end of a line.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "line/serial.h"
#include "proto/fproto.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"

namespace fharness {
// The packet time-out both engines use.  Time-outs count whole seconds of
// the calendar clock, so a time-out of 1 may end after a gap of a few
// milliseconds, shorter than a round trip on a loaded machine; 2 gives
// every wait at least a second.
inline constexpr int PACKETTIMEOUT = 2;
inline int enginetimeout = PACKETTIMEOUT;

inline void setupengine(int fd) {
  openlinefd(fd, "test", 9600, true);
  resetsettings();
  settings.packettimeout = static_cast<int16_t>(enginetimeout);
  resetflink();
}

// Starting the link: fopenpk itself, with its wait for the other side
// (both ends start at once, as on a real line), or what fopenpk does
// without the wait; the receiver then starts its end before the sender
// exists, so that switching flow control on cannot throw away anything
// the sender has sent.
inline bool fullopen = true;
// Light start only: XON/XOFF on (as fopenpk) or left off.
inline bool flowcontrol = true;
inline void startlink() {
  if (fullopen) {
    fopenpk();
  } else {
    setflow(flowcontrol);
    blocksize = FBLOCK;
  }
}

// Runs body in a child with the line on fd; the child's exit status is
// body's result.  The child starts once release() is called, after the
// receiver has set up its end of the line.
inline int gate[2] = {-1, -1};

inline pid_t forkpeer(int fd, int other, const std::function<int()> &body) {
  if (pipe(gate) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(other);
    close(gate[1]);
    char go;
    if (read(gate[0], &go, 1) != 1) _exit(99);
    resetlogging();
    logstate.debuglevel = -1;  // quiet
    setupengine(fd);
    int rc = body();
    closeline();
    _exit(rc);
  }
  close(fd);
  close(gate[0]);
  return pid;
}

inline void release() {
  if (write(gate[1], "g", 1) != 1) perror("gate");
  close(gate[1]);
}

inline int waitpeer(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Sends one file; the number of times it was sent again, or -1.
inline int sendfile(const std::string &data) {
  for (int resends = 0; resends < 10; resends++) {
    ffilepkt();
    for (size_t at = 0; at < data.size(); at += FBLOCK) {
      size_t n = data.size() - at < FBLOCK ? data.size() - at : FBLOCK;
      if (fsendpkt(data.data() + at, static_cast<uint16_t>(n)) != 0) return -1;
    }
    int rc = feofpkt();
    if (rc == 0) return resends;
    if (rc != -2) return -1;
  }
  return -1;
}

// Receives one file, starting over when it arrives damaged (as the
// receiving side of the transfer does).  The rc of the last fgetpkt.
// A slow receiver: milliseconds of pause after every block taken.
inline int recvpausems = 0;

inline int recvfile(std::string *data, int *restarts) {
  ffilepkt();
  data->clear();
  for (;;) {
    char buf[FBLOCK];
    int16_t len = 0;
    int rc = fgetpkt(buf, &len);
    if (rc == -2) {
      data->clear();
      (*restarts)++;
      continue;
    }
    if (rc != 0) return rc;
    if (len == 0) return 0;
    data->append(buf, static_cast<size_t>(len));
    if (recvpausems > 0) {
      struct timespec t = {recvpausems / 1000, (recvpausems % 1000) * 1000000L};
      nanosleep(&t, nullptr);
    }
  }
}

// The sender's side of a small conversation: for each file an "S" command
// padded to a given length, then the data; "H" at the end.  Exit status:
// resends in total, or 100 on a failure.
inline int sender(const std::vector<std::string> &files, size_t cmdlen) {
  startlink();
  int resends = 0;
  for (size_t i = 0; i < files.size(); i++) {
    std::string cmd = "S file" + std::to_string(i) + " " + std::to_string(files[i].size()) + " ";
    cmd.resize(cmdlen > cmd.size() ? cmdlen : cmd.size(), 'x');
    if (fwrmsg(cmd.c_str()) != 0) return 100;
    int rc = sendfile(files[i]);
    if (rc < 0) return 100;
    resends += rc;
  }
  fwrmsg("H");
  char reply[FRDMAX + 1];
  if (frdmsg(reply) != 0 || std::strcmp(reply, "HY") != 0) return 100;
  fclosepk();
  return resends;
}

struct Received {
  std::vector<std::string> files;
  std::vector<std::string> commands;
  int restarts = 0;
  int lastrc = 0;
};

// The receiver's end of the line, set up before the sender starts.
inline void receiverline(int fd) {
  setupengine(fd);
  if (!fullopen) startlink();
  release();
}

inline Received receiver() {
  Received r;
  if (fullopen) startlink();
  for (;;) {
    char cmd[FRDMAX + 1];
    if (frdmsg(cmd) != 0) {
      r.lastrc = -1;
      break;
    }
    r.commands.push_back(cmd);
    if (cmd[0] == 'H') {
      fwrmsg("HY");
      break;
    }
    std::string data;
    r.lastrc = recvfile(&data, &r.restarts);
    if (r.lastrc != 0) break;
    r.files.push_back(data);
  }
  fclosepk();
  return r;
}

inline std::string patterned(size_t n, unsigned step) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * step + i / 256) & 0xFF);
  return s;
}

}  // namespace fharness
