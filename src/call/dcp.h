// The call driver: command line, log files, and the master and slave
// state machines that carry a run from start to exit.
//
// Exit statuses of dcpmain (and so of the program):
//   0 every call tried ended well (with HY) and at least one conversation
//   took place; 5 nothing to do (no call was tried); 7 a call was tried and
//   failed (could not connect, login or start-up refused, cut before HY,
//   on either side), or a neighbour with work was held back by its retry
//   time; 4 usage error; 6 -w refused on a line the caller is not
//   already connected on (EXIT_PASSIVELINE).  Stopped by a signal (SIGINT, SIGTERM: 100), the
//   failure exit (69), the master's systems file missing (255) and a failed
//   log write (3) end the program elsewhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/settings.h"

// -w was given, but inmodem names a line that is listened on, connected or
// dialed: the caller there has not been checked by anyone.
constexpr int EXIT_PASSIVELINE = 6;

constexpr int EXIT_CALLFAILED = 7;
constexpr int EXIT_NOTHING = 5;
constexpr int EXIT_SIGNAL = 100;

// The run's parameters (from the command line) and the driver's state.
// Read by the states: getsystem reads sysselector and fsys, callup reads
// forcecall, the transfer states write to fsyslog.
struct RunState {
  int16_t role = 1;           // 1 master (call out), anything else slave
  std::string sysselector;    // "any", "all" or a host name ("any" if not given)
  OptText loginwindow;        // -u: call-time window for answering
  OptText passiveuser;        // -w: user already connected on a direct line
  uint16_t passivespeed = 0;  // -z: bits per second, 0 for the modem's speed
  bool forcecall = false;     // -n: ignore the systems file's call times
  bool noexecutor = false;    // -q: leave received executions to a later uuxqt
  bool callattempted = false; // set on every entry to master state B
  bool conversation = false;  // set on every entry to a transfer state
  bool callfailed = false;    // a call was tried and failed (call/outcome.h),
                              // or a neighbour with work was held back
  bool forceretry = false;    // -f: call neighbours whose retry time is not up
  FILE *fsys = nullptr;       // the systems file, open in master mode only
  FILE *fsyslog = nullptr;    // the transfer log "syslog", when kept
  std::string failure;        // answering side: why no caller was served
  bool selectorseen = false;  // a systems-file line named the -s system
  bool passiverefused = false; // -w on a line it may not use (EXIT_PASSIVELINE)
};

extern RunState runstate;

void resetrunstate();

// Scan the options, open the log files in the working directory (the
// spool directory), load the host status and the permissions, run the
// machine of the role, write the host status back and close the logs.
// Returns the exit status.
int dcpmain(int argc, char **argv);

// The command line's usage errors alone, before any configuration is
// read: -?, an unknown option, a missing option value or extra arguments
// print what dcpmain would print and give 4; a good command line gives 0.
int usageerror(int argc, char **argv);

// The machines alone (the master opens and closes the systems file).
void masterrun();
void slaverun();

// The break action: log, shut the modem when the line is open, exit 100.
[[noreturn]] void c_break();
