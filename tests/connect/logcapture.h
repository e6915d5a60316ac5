// Collects what the program logs during a test, at a chosen debug level.
#pragma once

#include <cstdio>
#include <string>

#include "support/logging.h"

class LogCapture {
 public:
  explicit LogCapture(int level) {
    resetlogging();
    file_ = tmpfile();
    logstate.stream = file_;
    logstate.debuglevel = static_cast<int16_t>(level);
  }
  ~LogCapture() {
    resetlogging();
    if (file_) fclose(file_);
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  // Everything logged so far; each line begins with "(level) ".
  std::string text() {
    fflush(file_);
    std::string s;
    rewind(file_);
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
    fseek(file_, 0, SEEK_END);
    return s;
  }
  bool has(const std::string &line) { return text().find(line) != std::string::npos; }

 private:
  FILE *file_ = nullptr;
};
