// Bounded waits for the flock()s that a user's own process can hold.
//
// uuqueue and uustat may run set-user-id to the spool owner, and a user may
// stop such a process (SIGSTOP, ^Z) at any moment: a lock it holds then
// stays held for as long as the user likes.  Every lock those tools take
// (SEQF, a neighbour's failed-work file) is therefore waited for only for
// the `lockwait` setting's seconds (10 by default), sleeping in growing
// steps from a few milliseconds up to a quarter of a second, and then
// given up with a clear error.  Holders keep such a lock only around the
// file operation it protects and write nothing (no message, no log line)
// while they hold it.
#pragma once

#include <string>

// Seconds a bounded wait lasts: the `lockwait` setting, at least 1.
int lockwaitseconds();

// flock(fd, op) for op LOCK_EX or LOCK_SH, waiting at most `seconds`.
// True when the lock is held.  False with errno EWOULDBLOCK when another
// process held it all that time, or with the error of flock().
bool lockbounded(int fd, int op, int seconds);

// The message for a lock on `what` that could not be had: the system's
// error, or for EWOULDBLOCK how long another process has held it.
std::string lockfailure(const std::string &what, int error, int seconds);
