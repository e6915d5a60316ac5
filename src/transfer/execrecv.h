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
// when complete and synced.  The job then waits for uuxqt like any other.
#pragma once

// The refusal of the E command in xfer.cmdline ("EN2" for good, "EN4" not
// now), logged; nullptr when its data may come.
const char *execrefusal();

// Stores the job of the E command in xfer.cmdline, its data file being in
// place (its directory not yet synced: xfer.target.latesync); at the end
// both directories are synced.  False (logged) when it cannot: the caller then answers "CN" and
// removes the data file.
bool storeexecution();
