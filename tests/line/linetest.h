// Shared set-up of the line tests: a fresh service and log, and a line on
// one end of a pseudo-terminal or socket pair with the far end kept here.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fixtures/ptypair.h"
#include "line/serial.h"
#include "line/uart.h"
#include "support/logging.h"

class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetline();
    resetlogging();
    log_ = tmpfile();
    logstate.stream = log_;
    logstate.debuglevel = 5;
  }
  void TearDown() override {
    resetline();
    resetlogging();
    if (log_) fclose(log_);
  }
  // The line on a pseudo-terminal's slave end; the master is far().
  void openpty(bool direct = true) {
    ASSERT_GE(pty_.master, 0);
    ASSERT_EQ(openlinefd(pty_.releaseslave(), pty_.slavepath.c_str(), 9600, direct), 0);
  }
  int far() const { return pty_.master; }
  std::string logtext() {
    fflush(log_);
    std::string s;
    rewind(log_);
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, log_)) > 0) s.append(buf, n);
    fseek(log_, 0, SEEK_END);
    return s;
  }
  size_t count(const std::string &text) {
    std::string s = logtext();
    size_t n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) n++;
    return n;
  }

  PtyPair pty_;
  FILE *log_ = nullptr;
};
