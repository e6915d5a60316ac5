// Executing one received job: whose permissions apply, whether every data
// file is there, running the program and reporting the outcome.
//
// The permissions are those of the authenticated caller the execution file
// came from, never of the U line.  The receiving side records the caller
// beside each execution file it stores, in "<stored name>.who":
//     <system> <login>       the caller logged in with login
//     <system> -             we called system (its MACHINE entry applies),
//                            or, with this system's name, a job its own
//                            users queued (the local entry applies)
// The record is written before the execution file takes its name, so an
// execution file never exists without one.
//
// Data files are the caller's spool files (support/import.h maps "D.x" of
// system s to its stored name), so a job can only use what its own caller
// sent.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "exec/xfile.h"

struct SecurityEntry;

struct Caller {
  std::string system;  // the authenticated neighbour
  std::string login;   // the login it used, "" when we called it
};

// The record's path for a stored execution file.
std::string callerrecord(const std::string &xpath);

// Writes the record (0600; flushed unless flush is false, when the caller
// makes it durable itself); false with errno on failure.
bool writecaller(const std::string &xpath, const Caller &caller, bool flush = true);

// Reads the record; false when it is missing or malformed.
bool readcaller(const std::string &xpath, Caller *caller);

// The permissions entry of the caller: the login's entry, or the system's
// (its own or the OTHER entry); null when there is none.
SecurityEntry *callerentry(const Caller &caller);

// The stored path of a data file of the caller ("" when it cannot be
// mapped).
std::string datapath(const std::string &spoolname, const Caller &caller);

// The data files of the job that are not (yet) there.
std::vector<std::string> missingfiles(const ExecJob &job, const Caller &caller);

enum class Outcome {
  done,     // the program ran and exited 0
  retry,    // it exited 75: keep the job for a later run
  failed,   // it failed (another status, a signal, the time limit, no start)
  refused,  // not permitted, or its words were refused: it never ran
};

struct JobReport {
  Outcome outcome = Outcome::failed;
  std::string reason;  // words for the log, the notification and uustat
};

struct JobContext {
  std::string jobid;    // the execution file's spool name, "X...."
  Caller caller;
  std::string execdir;  // private, empty working directory of the run
  bool lastchance = false;  // a 75 now counts as a failure (retry time over)
};

// The checks executejob makes before it runs anything (the caller's
// permissions entry, the program among its COMMANDS, the shell, the
// words), for a job offered in one command and refused before its data.
// entry is the permissions entry in force for the caller (callerentry).
// True when the job would run; false with *why.
bool jobpermitted(const ExecJob &job, const Caller &caller, SecurityEntry *entry, std::string *why);

// Checks and runs the job, then notifies as its Z/N/n/B/R lines ask.
// Nothing is removed here; the caller removes the job unless the outcome
// is retry.
JobReport executejob(const ExecJob &job, const JobContext &ctx);

// Where notification mail goes: the R address, else the U user at the U
// system ("system!user", or the user alone for this system); "" when that
// is empty or MAILER-DAEMON (mail to it would bounce back and forth).
std::string notifyaddress(const ExecJob &job);

// The notification message (headers and body) for a job and its outcome;
// input is the job's standard input file to append ("" none).
std::string notificationtext(const ExecJob &job, const JobContext &ctx, const JobReport &report,
                             const std::string &errtext, const std::string &inputpath);
