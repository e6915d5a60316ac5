/*
 * Keeps the peer's end of the line: fill polls the descriptor against a monotonic deadline and
 * appends what arrives to the pending input, and readmsg, expect and readline take their text from
 * that input and leave the rest for the next call. A read of zero bytes or a failed write marks
 * the line gone, after which fill returns false at once and send writes nothing. note and
 * deviation each write one flushed transcript line; deviation also counts it.
 */
#include "peerline.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace fieldpeer {

long nowms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

bool PeerLine::fill(int ms) {
  if (gone_) return false;
  // A negative wait counts as zero, so poll only looks at what is already waiting.
  long end = nowms() + (ms < 0 ? 0 : ms);
  for (;;) {
    long left = end - nowms();
    struct pollfd p = {fd_, POLLIN, 0};
    int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (r < 0 && errno == EINTR) continue;
    // A time-out or a poll error returns false without marking the line gone.
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      gone_ = true;
      return false;
    }
    in_.append(buf, static_cast<size_t>(n));
    // Returns after one read, however few bytes it brought; callers loop until they have what they
    // need.
    return true;
  }
}

void PeerLine::discard() {
  in_.clear();
  while (fill(0)) in_.clear();
}

bool PeerLine::send(const std::string &bytes) {
  size_t done = 0;
  while (!gone_ && done < bytes.size()) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // No overall deadline: a line that never drains keeps this loop waiting a second at a time.
    if (n < 0 && errno == EAGAIN) {
      struct pollfd p = {fd_, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) {
      gone_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return !gone_;
}

void PeerLine::drop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  gone_ = true;
}

bool PeerLine::sendmsg(const std::string &text) {
  note(">> %s", text.c_str());
  // The two-byte constructor is needed because a plain literal would stop at its NUL.
  return send(std::string("\0\x10", 2) + text + std::string(1, '\0'));
}

bool PeerLine::readmsg(std::string *text, int seconds) {
  long end = nowms() + seconds * 1000L;
  for (;;) {
    size_t dle = std::string::npos;
    for (size_t i = 0; i < in_.size() && dle == std::string::npos; i++)
      if ((in_[i] & 0x7f) == 0x10) dle = i;
    if (dle != std::string::npos) {
      for (size_t i = dle + 1; i < in_.size(); i++) {
        char c = static_cast<char>(in_[i] & 0x7f);
        if (c == '\0' || c == '\r' || c == '\n') {
          text->clear();
          // Characters past 256 are dropped from the text but still taken from the input.
          for (size_t j = dle + 1; j < i && text->size() < 256; j++)
            text->push_back(static_cast<char>(in_[j] & 0x7f));
          in_.erase(0, i + 1);
          note("<< %s", text->c_str());
          return true;
        }
      }
    }
    long left = end - nowms();
    if (left <= 0 || !fill(static_cast<int>(left))) {
      note("no message within %d s%s", seconds, gone_ ? " (line gone)" : "");
      return false;
    }
  }
}

bool PeerLine::expect(const std::string &text, int seconds) {
  long end = nowms() + seconds * 1000L;
  for (;;) {
    size_t at = in_.find(text);
    if (at != std::string::npos) {
      in_.erase(0, at + text.size());
      return true;
    }
    long left = end - nowms();
    if (left <= 0 || !fill(static_cast<int>(left))) return false;
  }
}

bool PeerLine::readline(std::string *text, int seconds) {
  long end = nowms() + seconds * 1000L;
  for (;;) {
    size_t at = in_.find_first_of("\r\n");
    if (at != std::string::npos) {
      *text = in_.substr(0, at);
      // With CR LF, the line ends at CR and the LF stays, so the next call returns an empty line.
      in_.erase(0, at + 1);
      return true;
    }
    long left = end - nowms();
    if (left <= 0 || !fill(static_cast<int>(left))) return false;
  }
}

void PeerLine::note(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(log_, fmt, ap);
  va_end(ap);
  fputc('\n', log_);
  fflush(log_);
}

void PeerLine::deviation(const char *fmt, ...) {
  deviations_++;
  fputs("deviation: ", log_);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(log_, fmt, ap);
  va_end(ap);
  fputc('\n', log_);
  fflush(log_);
}

}  // namespace fieldpeer
