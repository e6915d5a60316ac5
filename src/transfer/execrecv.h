// Receiving an E command (transfer/ecommand.h): the checks made before
// the data may come, and the execution job stored after it.
//
// Before "EY" the command is read, its job is checked as the execution
// file would be checked when it runs (exec/execute.h: the caller's
// permissions entry, the program among its COMMANDS, the shell, the
// words), and the name of the job's execution file must be free.  After
// the data file has taken its name the execution file is written as an
// execution file from this neighbour would have been stored: the record
// of the caller first, then the file itself, which takes its name only
// when complete and synced, after the data file.  The job then waits for uuxqt like any other.
#pragma once

#include <string>

// The refusal of the E command in xferctx().cmdline ("EN2" for good, "EN4" not
// now), logged; nullptr when its data may come.
const char *execrefusal();

// The execution file of an E command on its way to its name.
struct StagedExecution {
  std::string temp;     // the file written in the spool, not yet in place
  std::string xpath;    // its name to be
  std::string program;  // for the log
  int fd = -1;
};

// Writes the job of the E command in xferctx().cmdline and the record of its
// caller before the data file takes its name; the data file's and the
// job's writes to disk are started first, so that the one flush of the
// caller's record commits them all and the flushes that follow (the data
// file's in placereceived, the job's in storeexecution) find little left
// to do.  False (logged, nothing left behind) when it cannot.
bool stageexecution(StagedExecution *staged);

// Puts the staged job in place once its data file has taken its name (its
// directory not yet synced: xferctx().target.latesync): the job flushed, moved
// to its name, then both directories synced, before the caller answers
// "CY".  False (logged, the job and its record removed) when it cannot:
// the caller then answers "CN" and removes the data file.
bool storeexecution(StagedExecution *staged);

// Removes a staged job whose data file did not take its name.
void dropexecution(StagedExecution *staged);
