// A configuration and spool directory of its own for host-table tests,
// with the log captured in a temporary file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "connect/currentcall.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"

// Each test gets a fresh temporary directory that serves as both the configuration and the spool
// directory. Settings, host table, logging and current call are reset before and after each test,
// so no state leaks between tests.
class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velk-host-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    resetsettings();
    resethosttable();
    resetlogging();
    resetcurrentcall();
    settings.confdir = dir_;
    settings.spooldir = dir_;
    settings.nodename = "osprey";
    settings.domain = "osprey.UUCP";
    log_ = tmpfile();
    logstate.stream = log_;
    // At level 2 each log line is written as "(n) message", the form that logged() compares
    // against.
    logstate.debuglevel = 2;
  }
  void TearDown() override {
    // Logging is reset before the stream is closed so that nothing is left writing to a closed
    // file.
    resetlogging();
    fclose(log_);
    resetcurrentcall();
    resethosttable();
    resetsettings();
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
  void writefile(const std::string &name, const std::string &text) {
    FILE *f = fopen((dir_ + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  std::string readfile(const std::string &name) {
    std::string s;
    FILE *f = fopen((dir_ + "/" + name).c_str(), "rb");
    if (f == nullptr) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
  }
  void clearlog() {
    fflush(log_);
    // The file is truncated and rewound so that later writes start at offset zero, rather than
    // leaving a gap.
    if (ftruncate(fileno(log_), 0) != 0) ADD_FAILURE() << "cannot clear the log";
    rewind(log_);
  }
  // The log as lines, each still with its "(n) " prefix.
  std::vector<std::string> loglines() {
    std::vector<std::string> v;
    fflush(log_);
    rewind(log_);
    char buf[1024];
    // A line longer than 1023 characters comes back as several entries.
    while (fgets(buf, sizeof buf, log_) != nullptr) {
      std::string s(buf);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      v.push_back(s);
    }
    return v;
  }
  bool logged(const std::string &line) {
    for (const std::string &s : loglines())
      if (s == line) return true;
    return false;
  }
  std::string logdump() {
    std::ostringstream o;
    for (const std::string &s : loglines()) o << s << "\n";
    return o.str();
  }
  std::string dir_;
  FILE *log_ = nullptr;
};
