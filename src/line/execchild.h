// The state of a command whose standard input and output are the line
// ("exec:" lines, execline.h); one per line control block.
#pragma once

#include <string>
#include <sys/types.h>

struct ExecChild {
  pid_t pid = -1;          // the command (leader of its own process group), -1: none
  int errfd = -1;          // our end of its standard error, -1 once at end of file
  int pidfd = -1;          // a descriptor that polls readable when it ends (-1: none)
  std::string program;     // its first word, for the log
  std::string errpart;     // standard error read since the last line end
  std::string errtail;     // its last lines, for the line that says why a call failed
  int errlines = 0;        // lines of standard error logged
  bool ended = false;      // it has ended (reaped only at close)
  int code = 0;            // how: CLD_EXITED, CLD_KILLED, ... (-1: unknown)
  int status = 0;          // its exit status or signal
  bool reported = false;   // the early end was logged
};
