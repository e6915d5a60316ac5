// The report of a transfer: the rate message at debug level 2 and, with
// the syslog option, one line per file in the transfer log "syslog" (the
// call driver's runstate.fsyslog).  Reads the command, filebytes and
// filestart of the transfer context.
//
// A line of the transfer log:
//   DATE TIME NEIGHBOUR DIR JOB USER OUTCOME BYTES bytes SECONDS s RATE B/s FROM TO
//   2026-12-13 10:17:04 beta -> C.betaN0001 alice sent 12345 bytes 1.25 s 9876 B/s /home/alice/r.txt ~/in/r.txt
// DIR is "->" for a file that goes to the neighbour and "<-" for one that
// comes from it.  JOB is the job id of our own work ("-" for the
// neighbour's commands, whose jobs we cannot name); USER the user the
// command names.  OUTCOME is one word: "sent", "received", "refused-CODE"
// (the refusing reply: "refused-SN2" before any data, "refused-CN" after
// it; such a file is never logged as sent or received) or "cut" (the
// conversation ended while the file moved; BYTES are those that moved).
// FROM and TO are the file's names as the user and the command gave them
// (the source, then the destination), never spool names: a file we send
// for a job is named by the user's own path, not by its D. copy.  Texts
// that came from the neighbour are escaped as in the log, so a line holds
// no control character and every field is one word.  With
// options=shortlog the line has the old form
//   "node!tofile (local) (m/d-hh:mm:ss) -> bytes / s.hh secs".
#pragma once

#include <cstdint>
#include <string>

// One line of the transfer log (without the old short form).
struct TransferLine {
  long long when = 0;     // seconds since 1970
  std::string neighbour;
  bool sending = true;    // "->" (true) or "<-"
  std::string job;        // "" shows as "-"
  std::string user;       // "" shows as "-"
  std::string outcome;    // sent | received | refused-CODE | cut
  uint64_t bytes = 0;
  int64_t millis = 0;     // time the file took
  std::string from, to;
};

// The text of the line, with its line end; names are escaped.
std::string transferline(const TransferLine &line);

// A file sent: `mapped` is the local file (the short form shows it).
void reportsent(const char *tofile, const char *mapped);
// A file received into `localname`.
void reportreceived(const char *tofile, const char *localname);
// A file whose data went over the line but that the receiver did not keep
// (it answered "CN"): "refused-CN" (short form: "-> refused CN" or
// "<- refused CN"), and "Transfer refused" in place of the rate message.
void reportrefused(bool sent, const char *tofile, const char *local);
// A file refused before its data: the refusing reply (SNn, RNn) to our
// command, or ours to the neighbour's command (`ours` false).
void reportdenied(const char *reply, bool ours);
// The conversation ended while a file was moving.
void reportcut();
