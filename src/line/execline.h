// A line that is a command's standard input and output: the modem file's
// "device=exec:COMMAND ARGS...", e.g. ssh or a TLS client to the neighbour.
//
// Principles of operation.  The command's words are split as the
// configuration reader splits values ("..." and '...' quoting, backslash
// escapes; splitfields in support/config.h); no command interpreter is
// involved.  In every word "%s" is replaced by the neighbour's address (the
// systems file's phone field) and "%%" by "%"; the address stays inside its
// word whatever it holds, and an address that is empty, holds a blank or a
// control character or begins with "-" is refused, so that it can never
// become an option of the command.
//
// The command runs in its own process group with one end of a socket pair
// as its standard input and output (never a pseudo-terminal), a pipe as its
// standard error, and an environment of PATH, HOME, USER and LOGNAME only:
// HOME is the home directory of the spool directory's owner, so that the
// command finds that account's files (~/.ssh).  The program is looked up
// along that PATH.  Every line it writes to standard error is logged at
// level 1 (control characters escaped).  The line's other end is the
// service's descriptor: end of file on it is a hang-up.  When the line
// reaches end of file before any byte came, the command is given a moment
// to end and one level-0 line says so with its exit status and the last of
// its standard error, so that a call that cannot work fails at once with
// its reason.  At close the socket is closed (the command sees end of file
// and may deliver what it still holds), the command gets `gracems` to end,
// then SIGTERM (its whole group), then after `termms` SIGKILL; it is always
// reaped.
#pragma once

#include <string>
#include <vector>

#include "line/uart.h"

// Waits of the exec line, in milliseconds (tests shorten them).
struct ExecTiming {
  int gracems = 2000;  // after the close, before SIGTERM
  int termms = 5000;   // after SIGTERM, before SIGKILL
  int endms = 2000;    // for a command that closed the line before any byte
};
extern ExecTiming exectiming;

// The prefix of exec line names.
constexpr const char EXECPREFIX[] = "exec:";
bool execname(const std::string &target);

// The argument words of `command` (the text after "exec:") with the
// address put in.  False with the reason in `why` when the command is empty
// or the address is needed and not usable.
bool execwords(const std::string &command, const std::string &address,
               std::vector<std::string> &words, std::string &why);

// An address that may stand for %s: printable, no blank, not "-" first.
bool execaddressok(const std::string &address);

// Start the command of p.target with p.address: p.rfd and p.wfd become our
// end of the socket pair.  False (logged at level 0, nothing left running)
// when the words are refused or the command cannot be started.
bool execstart(UartPort &p);

// Log what the command wrote to standard error since the last look (whole
// lines; non-blocking).
void execerrinput(UartPort &p);

// The line reached end of file: when nothing had arrived, wait up to
// endms for the command and log the level-0 line described above.
void execeof(UartPort &p);

// After our end of the line was closed: end the command as described above
// and reap it; its last standard error is logged.
void execstop(UartPort &p);
