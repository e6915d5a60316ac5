// The call in progress: a status file for other programs and, on a
// terminal, one progress line per file.
//
// While a conversation runs, "<spooldir>/<system, 8 characters>/progress"
// (in the directory the neighbour's lock made; none without it) holds one "key=value" line per key, in this order:
//     system     the neighbour's name
//     pid        this process
//     protocol   the protocol letter
//     role       master | slave (who gives the commands now)
//     direction  send | receive (the file moving now, or the role's way)
//     file       the local name of that file ("" between files)
//     job        the job id of that file, for our own work ("" for the
//                neighbour's commands and between files)
//     bytes      bytes of it moved so far
//     total      its size (a file being received: the size its sender
//                announced; 0 when none was)
//     rate       bytes per second of it so far
//     started    when the conversation began (seconds since 1970)
//     updated    when the file was written (seconds since 1970)
// It is written as a new file renamed over the old one (mode 0600), at
// the start and end of every file and while data moves: once a second
// when 16 KiB or more moved since the last write, else every 10 seconds
// (each write costs a file made and one removed: on a slow line, once a
// second would cost more processor time than the data).  It is removed
// when the conversation ends (also on the exit paths through exit(): the
// break key and the failure exit).
//
// When standard error is a terminal and the line is not standard input
// and output, each file also gets one line there, "name  42%  1234 B/s
// 0:07 left", rewritten in place with a carriage return (at most 4 times
// a second) and ended with a line end when the file is done.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct ProgressState {
  bool active = false;         // a conversation is under way
  std::string path;            // the status file
  std::string system;
  char protocol = '?';
  bool master = true;
  bool sending = true;         // direction of the current (or next) file
  std::string file;            // "" between files
  std::string job;             // our job of the next or current file ("": none)
  uint64_t bytes = 0, total = 0;
  time_t started = 0;          // the conversation's start
  long filestartms = 0;        // the file's start, monotonic milliseconds
  long lastwritems = -1000000; // last status file write
  uint64_t writtenbytes = 0;   // `bytes` at that write
  long lastlinems = -1000000;  // last terminal line
  bool terminal = false;       // show the progress line on standard error
  bool lineshown = false;      // a progress line is on the screen, unfinished
};

extern ProgressState progress;

// The monotonic clock in milliseconds the module reads; tests replace it.
extern long (*progressclock)();

// The whole state back to the start (removes nothing); for tests.
void resetprogress();

// A conversation with `system` begins with protocol letter `protocol`;
// writes the file.  `terminal`: show the progress line (the caller
// decides: standard error a terminal, the line not standard input).
void progressbegin(const char *system, char protocol, bool master, bool terminal);

// The role changed (master <-> slave).
void progressrole(bool master);

// Data of a file moved: `sending` its direction, `file` its local name,
// `bytes` moved so far, `total` its size (0 unknown).  A new name starts
// a new file.  Writes the file and the line when their time has come.
void progressdata(bool sending, const char *file, uint64_t bytes, uint64_t total);

// The job id of the command taken up now ("" for the neighbour's command):
// shown with its file until the file is done.
void progressjob(const std::string &job);

// The current file is done (`ok`) or abandoned.
void progressfiledone(bool ok);

// The conversation is over: the file is removed.
void progressend();

// The text of the status file for the current state at `now`.
std::string progresstext(time_t now);

// The terminal line (without carriage return) for a file of `bytes` of
// `total` (0 unknown) moved in `ms` milliseconds, of `job` ("" : none).
std::string progressline(const std::string &file, uint64_t bytes, uint64_t total, long ms,
                         const std::string &job = "");

// Whether to show progress lines: standard error is a terminal and the
// line is not standard input and output (`linestdio`).
bool progressterminal(bool linestdio);
