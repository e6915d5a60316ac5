// Running a program for a job: no shell, no terminal, a given environment
// and working directory, a time limit, and the start of its standard error
// kept for the report.
#pragma once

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
};

struct RunResult {
  bool started = false;  // false: the program could not be started (why)
  int status = -1;       // exit status, or -1 after a signal
  int signal = 0;        // the signal that ended it, or 0
  bool timedout = false; // killed at the time limit
  std::string errtext;   // the first RUN_STDERR_MAX bytes of standard error
  std::string why;       // why it could not start
};

// Runs the program in a process group of its own, with only descriptors 0,
// 1 and 2 open, and waits for it (blocking in poll, never spinning).  At
// the time limit the whole group is killed.  Standard error beyond
// RUN_STDERR_MAX is read and dropped, so a chatty program never blocks.
RunResult runprogram(const RunSpec &prog);

// "exit status N", "signal N" or "killed after N seconds".
std::string describe(const RunResult &r, int timelimit);
