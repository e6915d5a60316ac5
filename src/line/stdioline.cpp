// Standard output and error while standard input and output are the line.
//
// A program started by inetd, a socket unit or getty may have the
// connection as descriptors 0, 1 and 2.  Once such a line is opened nothing
// but line traffic may reach the connection: standard output is pointed at
// the log file (or the null device before a log file is open), standard
// error at the null device, and the console echo of the log is off while
// the line is open.  The line writes to a private copy of the original
// standard output.  The redirection stays after the line is closed, since
// descriptors 1 and 2 are still the connection; stdiolinerelease() puts
// them back (tests).
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "line/lineos.h"
#include "support/logging.h"

namespace {
struct Console {
  bool taken = false;
  int out = -1, err = -1;  // the original standard output and error
  bool echo = false;       // the echo flag before the line was opened
};
Console console;
}  // namespace

int stdiolinetake() {
  if (!console.taken) {
    fflush(stdout);
    fflush(stderr);
    console.out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    console.err = fcntl(2, F_DUPFD_CLOEXEC, 3);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int out = logstate.stream ? fileno(logstate.stream) : null;
    if (out >= 0) dup2(out, 1);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
    console.taken = true;
  }
  console.echo = logstate.echo;
  logstate.echo = false;
  return console.out < 0 ? -1 : fcntl(console.out, F_DUPFD_CLOEXEC, 3);
}

void stdiolinegive() { logstate.echo = console.echo; }

void stdiolinerelease() {
  if (!console.taken) return;
  fflush(stdout);
  fflush(stderr);
  if (console.out >= 0) {
    dup2(console.out, 1);
    close(console.out);
  }
  if (console.err >= 0) {
    dup2(console.err, 2);
    close(console.err);
  }
  console = Console();
}
