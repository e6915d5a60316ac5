// The transfer log "syslog" in the spool directory: one line per file sent
// or received.  Open only while the syslog option (options[OPT_SYSLOG]) is
// set: the call driver opens it after "uucico.log" and closes it at the
// end of the run; the transfer states write to it.
#pragma once

#include <cstdio>

struct TransferLog {
  FILE *stream = nullptr;  // none while the log is not open
};

extern TransferLog translog;

// Forget the stream (it is not closed); tests start from here.
void resettranslog();
