// The record of calls per neighbour: "hostcalls" in the spool directory,
// beside the binary host status file (whose format does not change).
//
// For every neighbour: when a call was last tried, when one last ended well
// (the conversation ended with HY), how many calls in a row have failed,
// until when the scheduled calls (-s any, -s all) leave it alone, and why the
// last failed call failed.
//
// The file is text, one neighbour a line, fields separated by tabs:
//   NAME  LASTATTEMPT  LASTSUCCESS  FAILURES  RETRY  REASON
// times in calendar seconds (0: never), FAILURES the failures in a row.
// Lines starting with "#" are comments.  Every byte is untrusted: a line
// that does not parse is skipped, names and reasons are cut to their limits
// and control characters in them become "?".
//
// A run does not write the file as it goes: it notes what happened
// (noteattempt, notesuccess, notefailure) and savehostcalls() replays those
// notes onto the file as it is on disk then, so runs that share the spool
// keep each other's records.  The caller holds the host status lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr size_t HOSTCALLS_NAME_MAX = 64;
constexpr size_t HOSTCALLS_REASON_MAX = 200;

struct CallRecord {
  int64_t lastattempt = 0;
  int64_t lastsuccess = 0;
  int32_t failures = 0;     // failed calls since the last success
  int64_t retry = 0;        // scheduled calls wait until this time
  std::string reason;       // the last failure's reason (kept after a success)
};

using CallRecords = std::map<std::string, CallRecord>;

// The wait before the next scheduled call: first the wait after the first
// failure, doubled with each further failure up to the longest wait (in
// seconds).  The default is 5 minutes doubling to 2 hours.
struct RetryRule {
  int64_t first = 300;
  int64_t longest = 7200;
};

// The wait after this many failures in a row (1 or more).
int64_t retrywait(const RetryRule &rule, int32_t failures);

// What this run saw, in order.
struct CallNote {
  enum Kind { ATTEMPT, SUCCESS, FAILURE } kind = ATTEMPT;
  std::string name;
  int64_t when = 0;
  std::string reason;   // FAILURE
  RetryRule rule;       // FAILURE
};

struct HostCallsState {
  std::vector<CallNote> notes;  // not yet saved
  CallRecords loaded;           // the file as loadhostcalls() found it
  bool isloaded = false;
};

extern HostCallsState hostcalls;

void resethostcalls();

// Parse a file's contents (untrusted).
CallRecords parsehostcalls(const std::string &data);

// The file's text for these records.
std::string formathostcalls(const CallRecords &records);

// Apply notes to records.
void applycallnotes(const std::vector<CallNote> &notes, CallRecords *records);

// A reason as the file keeps it: one line, no tabs, control characters as
// "?", at most HOSTCALLS_REASON_MAX bytes.
std::string cleanreason(const std::string &reason);

// Read "hostcalls" in the working directory (missing: no records).
CallRecords readhostcalls();

// The records as the file holds them with this run's notes applied; the
// file is read on the first call.
CallRecord callrecord(const std::string &name);

void noteattempt(const std::string &name, int64_t when);
void notesuccess(const std::string &name, int64_t when);
void notefailure(const std::string &name, int64_t when, const std::string &reason,
                 const RetryRule &rule);

// Replay the notes onto "hostcalls" in the working directory and replace it
// (new file beside it, synced, renamed).  The notes are dropped once
// written.  False when the file could not be written (reported).
bool savehostcalls();
