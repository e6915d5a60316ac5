// The field peer's end of the line and its transcript.
//
// Every wait blocks in poll() with a deadline on the monotonic clock.  The
// start-up and hang-up messages travel as NUL DLE text NUL; a reader skips
// everything before the DLE and ends a message at NUL, CR or LF, taking
// the low seven bits of each byte.  The transcript is one line per event,
// written for the tests to read: ">> " and "<< " for start-up messages,
// ">>> " and "<<< " for conversation commands, "deviation: " for anything
// the program did that a field system would not accept.
#pragma once

#include <cstdio>
#include <string>

namespace fieldpeer {

// Milliseconds on the monotonic clock.
long nowms();

class PeerLine {
 public:
  PeerLine(int fd, FILE *transcript) : fd_(fd), log_(transcript) {}
  PeerLine(const PeerLine &) = delete;
  PeerLine &operator=(const PeerLine &) = delete;

  // Reads what has arrived, waiting up to ms for the first byte; false on
  // a time-out or when the line is gone.
  bool fill(int ms);
  // The bytes read and not yet taken.
  std::string &input() { return in_; }
  // Throws away what was read and whatever is waiting on the line now.
  void discard();
  bool send(const std::string &bytes);
  bool gone() const { return gone_; }
  // Closes our end: the program sees the line drop.
  void drop();

  bool sendmsg(const std::string &text);
  // One message, waiting up to `seconds`; at most 256 characters are kept.
  bool readmsg(std::string *text, int seconds);
  // Waits until `text` has arrived (what came before it is taken too).
  bool expect(const std::string &text, int seconds);
  // One line ending in CR or LF (without it).
  bool readline(std::string *text, int seconds);

  void note(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void deviation(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  int deviations() const { return deviations_; }

 private:
  int fd_;
  FILE *log_;
  std::string in_;
  bool gone_ = false;
  int deviations_ = 0;
};

}  // namespace fieldpeer
