// Names of the temporary files that programs write in the spool.
//
// Every file a program writes in the spool only to rename or link it into
// place afterwards ("hostatus", a work file, a rewritten work file, a
// lock, the failed-work file) is first made under a name that carries the
// writer's process id: "<prefix>.<pid>.<6 random characters>", made by
// mkstemp from spooltemplate().  None of them ever holds the only copy of
// anything: until it takes its place the file it stands for is still
// there.  A run that finds such a file of a process that no longer exists
// may therefore simply remove it (transfer/spoolsweep.h).
#pragma once

#include <sys/types.h>

#include <string>

// "<prefix>.<this process's id>.XXXXXX", a template for mkstemp.
std::string spooltemplate(const std::string &prefix);

// True when name has the form spooltemplate gives for prefix once mkstemp
// filled it in; its process id goes to *pid.
bool spooltempof(const std::string &name, const std::string &prefix, pid_t *pid);

// True when no process of this id exists (one that exists but belongs to
// another user counts as existing).
bool processgone(pid_t pid);
