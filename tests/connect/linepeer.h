// The far end of a line for the chat and modem tests: a socket pair whose
// one end is the program's line (openlinefd) and whose other end the test
// reads and writes, optionally through a responder thread that answers
// texts as they arrive.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "line/serial.h"

class LinePeer {
 public:
  LinePeer() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      openlinefd(sv[0], "testline", 9600, true);
      fd_ = sv[1];
    }
  }
  ~LinePeer() {
    stop();
    if (lineopen()) closeline();
    if (fd_ >= 0) close(fd_);
  }
  LinePeer(const LinePeer &) = delete;
  LinePeer &operator=(const LinePeer &) = delete;

  int fd() const { return fd_; }
  void send(const std::string &s) { (void)!write(fd_, s.data(), s.size()); }

  // Everything the program wrote, waiting up to `ms` for the first byte
  // and 50 ms for each further one.
  std::string received(int ms = 200) {
    std::string s;
    int wait = ms;
    for (;;) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0) break;
      char buf[256];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, static_cast<size_t>(n));
      wait = 50;
    }
    return s;
  }

  // Start a thread that, each time the program's output ends with a
  // trigger, sends its answer (rules are tried in order, each fires once).
  void respond(std::vector<std::pair<std::string, std::string>> rules) {
    rules_ = std::move(rules);
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // What the responder has seen the program write.
  std::string seen() const { return seen_; }

 private:
  void run() {
    size_t next = 0;
    while (running_) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[256];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      seen_.append(buf, static_cast<size_t>(n));
      while (next < rules_.size() && seen_.find(rules_[next].first, mark_) != std::string::npos) {
        mark_ = seen_.find(rules_[next].first, mark_) + rules_[next].first.size();
        send(rules_[next].second);
        next++;
      }
    }
  }
  int fd_ = -1;
  std::vector<std::pair<std::string, std::string>> rules_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::string seen_;
  size_t mark_ = 0;
};
