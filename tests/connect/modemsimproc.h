// Runs the modem emulator (tools/modemsim) for a test: starts it with a
// number in a directory of numbers, reads the pseudo-terminal path it
// prints, and stops it again.  The test talks to the "far" modem itself
// through terminal(), a raw descriptor on that pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

class ModemSim {
 public:
  ModemSim(const std::string &dir, const std::string &number, unsigned speed,
           const std::vector<std::string> &extra = {}) {
    std::string bin = std::string(VELK_BINARY_DIR) + "/modemsim";
    std::vector<std::string> args = {bin, "--number", number, "--dir", dir, "--speed",
                                     std::to_string(speed)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    char c;
    struct pollfd p = {out[0], POLLIN, 0};
    while (poll(&p, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') path_ += c;
    close(out[0]);
  }
  ~ModemSim() {
    stop();
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  ModemSim(const ModemSim &) = delete;
  ModemSim &operator=(const ModemSim &) = delete;

  const std::string &path() const { return path_; }

  // Close the test's side of the pseudo-terminal (a hang-up by closing).
  void closeterminal() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // The pseudo-terminal opened by the test as the far modem's user.
  int terminal() {
    if (fd_ < 0) {
      fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
      struct termios t;
      if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
      }
    }
    return fd_;
  }
  void send(const std::string &s) { (void)!write(terminal(), s.data(), s.size()); }
  // Read until `want` has arrived (true) or `ms` pass without it.
  bool expect(const std::string &want, int ms, std::string *got = nullptr) {
    std::string s;
    for (;;) {
      if (s.find(want) != std::string::npos) break;
      struct pollfd p = {terminal(), POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) break;
      char buf[256];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, static_cast<size_t>(n));
    }
    if (got) *got = s;
    return s.find(want) != std::string::npos;
  }

  // Answer the far side from a thread: each time what arrives on the
  // terminal contains a rule's trigger (after the previous rule's), send
  // its answer.  stop() ends the thread; seen() is everything that arrived.
  void respond(std::vector<std::pair<std::string, std::string>> rules) {
    terminal();
    rules_ = std::move(rules);
    running_ = true;
    thread_ = std::thread([this] {
      size_t next = 0, mark = 0;
      while (running_) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[256];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        seen_.append(buf, static_cast<size_t>(n));
        size_t at;
        while (next < rules_.size() && (at = seen_.find(rules_[next].first, mark)) != std::string::npos) {
          mark = at + rules_[next].first.size();
          send(rules_[next].second);
          next++;
        }
      }
    });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  const std::string &seen() const { return seen_; }

 private:
  std::vector<std::pair<std::string, std::string>> rules_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::string seen_;
  pid_t pid_ = -1;
  std::string path_;
  int fd_ = -1;
};
