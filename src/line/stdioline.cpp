// Standard output and error while standard input and output are the line.
//
// A program started by inetd, a socket unit or getty may have the
// connection as descriptors 0, 1 and 2.  While such a line is open nothing
// but line traffic may reach the connection: the console echo of the log is
// switched off, standard output is pointed at the log file (or the null
// device before a log file is open) and standard error at the null device.
// The line itself uses private copies of descriptors 0 and 1.  Closing the
// line puts everything back.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "line/lineos.h"
#include "support/logging.h"

void stdiolinetake(UartPort &p) {
  fflush(stdout);
  fflush(stderr);
  p.stdiosave[0] = fcntl(1, F_DUPFD_CLOEXEC, 3);
  p.stdiosave[1] = fcntl(2, F_DUPFD_CLOEXEC, 3);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int out = logstate.stream ? fileno(logstate.stream) : null;
  if (out >= 0) dup2(out, 1);
  if (null >= 0) {
    dup2(null, 2);
    close(null);
  }
  p.savedecho = logstate.echo;
  logstate.echo = false;
}

void stdiolinegive(UartPort &p) {
  fflush(stdout);
  fflush(stderr);
  for (int i = 0; i < 2; i++) {
    if (p.stdiosave[i] >= 0) {
      dup2(p.stdiosave[i], i + 1);
      close(p.stdiosave[i]);
    }
    p.stdiosave[i] = -1;
  }
  logstate.echo = p.savedecho;
}
