// Call statistics: the report of a finished conversation and the writer of
// the host status file (its reader is HostStatus in support/hostatus.h).
#pragma once

#include <ctime>

// Log the current call's statistics (currentcall.callstats) and add them to
// the long-term record of currentcall.hostp.  Called by the transfer when the
// conversation has ended.  No current host is a failure exit; a remotename
// that is not exactly the host's name (letter case counts) adds nothing.
void dcstats();

// Write every real host's record and status to "hostatus" in the working
// directory (the spool directory), then clear the records in memory.
// Several runs may share the file: under an exclusive flock() of the spool
// directory the file is read again, and what this run added to each host
// since it loaded the file (hoststatus.baseline) is added to the figures
// found there; the later connection and answer times win; the status is
// this run's where the run changed it, else the file's; the statistics
// start time is the file's.  The file is replaced atomically: a new file is
// written beside it, flushed to disk and renamed over the old one, so a
// crash never loses the old file.  A file that cannot be created is
// silently left alone; a write error is reported and the old file kept.
// Under the same lock the run's notes on its calls go into the record of
// calls ("hostcalls", support/hostcalls.h).
void writestatus();

// The clock dcstats reads (calendar seconds); tests replace it.
extern time_t (*dcstatsclock)(time_t *);

// Back to the system clock.
void resetdcpstats();
