// Sending what a job produced to another system: its standard output after
// the run ("O file system") and its status text ("M file", to the system
// that asked).  Each goes as one ordinary file for that system, queued
// through the one queue writer (support/queuejob.h), so a call delivers it
// like any other queued file and the receiving side checks its write
// grants.  The working directory must be the spool.
#pragma once

#include <string>

// The neighbour called name (letter case ignored), spelled as the host
// table has it; false when it is no neighbour this system can call.
bool sendablesystem(std::string *name);

// Queues the bytes of the open file fd (read from its start), or text when
// fd is -1, as destination on system for user.  False with *why.
bool sendtosystem(const std::string &system, const std::string &user, const std::string &destination, int fd,
                  const std::string &text, std::string *why);
