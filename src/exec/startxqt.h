// Starting a program of the package in the background: the executor after
// a run that received execution files, a call after uux queued work.
#pragma once

#include <string>
#include <vector>

// Starts program (a path, or a name looked for in the directory of the
// running program) with args, in a session of its own with standard
// input, output and error on /dev/null, and does not wait for it: the
// caller goes on (and may end) at once.  The program inherits the
// environment, so it reads the same configuration.  True when it was
// started; a failure is logged.
bool startdetached(const std::string &program, const std::vector<std::string> &args);

// "uuxqt" beside the running program.
inline bool startexecutor() { return startdetached("uuxqt", {}); }

// The directory of the running program, with its final "/" ("" unknown).
std::string programdir();
