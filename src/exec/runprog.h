// Running a program for a job: no shell, no terminal, a given environment
// and working directory, a time limit, a bound on its standard output, and
// the start of its standard error kept for the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t RUN_STDERR_MAX = 65536;  // bytes of standard error kept

struct RunSpec {
  std::string path;               // the program file (absolute)
  std::vector<std::string> argv;  // argv[0] first
  std::vector<std::string> env;   // "NAME=value", the whole environment
  std::string dir;                // working directory ("": unchanged)
  int input = -1;                 // descriptor for standard input (-1: /dev/null)
  int output = -1;                // descriptor for standard output (-1: /dev/null)
  int timelimit = 0;              // seconds; 0: none
  // With an output descriptor: bytes the program may write to it (0: no
  // bound).  Bounded output passes through a pipe and is copied.
  uint64_t outputlimit = 0;
};

struct RunResult {
  bool started = false;  // false: the program could not be started (why)
  int status = -1;       // exit status, or -1 after a signal
  int signal = 0;        // the signal that ended it, or 0
  bool timedout = false; // killed at the time limit
  bool outputover = false;  // killed for writing more than outputlimit bytes
  uint64_t outputlimit = 0; // the bound it went over
  std::string outputerror;  // the copy into the output descriptor failed (why)
  std::string errtext;   // the first RUN_STDERR_MAX bytes of standard error
  std::string why;       // why it could not start
};

// Runs the program in a process group of its own, with only descriptors 0,
// 1 and 2 open, and waits for it (blocking in poll, never spinning).  At
// the time limit the whole group is killed.  Standard error beyond
// RUN_STDERR_MAX is read and dropped, so a chatty program never blocks.
// Bounded output is copied as it comes; at the first byte over the bound,
// or when the copy cannot be written, the group is killed and what was
// copied must not be used.
RunResult runprogram(const RunSpec &prog);

// "exit status N", "signal N", "killed after N seconds", "output larger
// than N bytes" or "output not kept: why".
std::string describe(const RunResult &r, int timelimit);
