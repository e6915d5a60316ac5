// The failed-work file: work that this system will not retry by itself.
//
// One file per neighbour, "<spooldir>/<host, first 8 characters>/failed",
// beside the neighbour's work directory "C".  Each line is one work line
// that failed for good (a permanent refusal, a failed delivery after "CN",
// a line too long or malformed to send):
//
//     <seconds since 1970> TAB <job id> TAB <reason> TAB <work line> LF
//
// The job id is the base name of the work file the line came from
// ("C.betaN0042"); the reason is the peer's reply ("SN2") or our own words,
// and may hold blanks.  Tabs, line ends and other control characters in any
// field are stored as '?', so that a line always splits into its four
// fields.  The data file named by an S line stays in the spool: `uustat -r`
// puts the line back into the queue.
//
// The file is private to the spool owner (0600), also when root's uustat
// makes it.  Writers append under an exclusive flock(); readers take a
// shared one.  A set-user-id uustat may hold it, so every wait for it is
// bounded (lockwait.h): a routine that cannot have it fails with errno
// EWOULDBLOCK.
#pragma once

#include <ctime>
#include <string>
#include <vector>

struct FailedJob {
  time_t when = 0;
  std::string job;     // work file base name
  std::string reason;  // reply or our own words
  std::string line;    // the work line as queued, without its line end
};

// "<spooldir>/<host, 8 characters>/failed".
std::string failedpath(const char *host);

// One line of the file for job (control characters made '?'); no line end.
std::string formatfailed(const FailedJob &job);
// Splits one line (without its line end) into its four fields; false when
// it does not have them or the time is not a number.
bool parsefailed(const std::string &text, FailedJob *job);

// Appends one line (creating the file and the host's directory, mode 0600
// and 0700).  False, with errno set, when the file cannot be written.
bool appendfailed(const char *host, const FailedJob &job);

// Every well-formed line of the host's file, in file order (lines that do
// not parse, or are longer than 4 KB, are skipped).  An absent file is an
// empty list.  *complete (when given) is false when the file exists but
// could not be read or locked (errno says why): the list is then empty.
std::vector<FailedJob> readfailed(const char *host, bool *complete = nullptr);

// Removes every line of job from the host's file, under the lock; the
// removed lines are returned through removed (may be null).  False when the
// file cannot be rewritten; removing a job that is not there succeeds with
// nothing removed.
bool removefailed(const char *host, const std::string &job, std::vector<FailedJob> *removed);
