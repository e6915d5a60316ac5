// Writing queued work into the spool: sequence numbers, data files and work
// files, private to the spool owner.
//
// Every routine works relative to the working directory, which must be the
// spool directory.  Files are created 0600 and directories 0700 whatever
// the umask (the modes are set explicitly after creation), never over an
// existing name and never through a symbolic link.  A work file is written
// under a temporary name in the spool and linked into place, so the call
// never sees half a job.  Run by root, the routines give what they create
// to the owner of the spool directory, so that uucico, running as that
// owner, can read and remove it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/files.h"  // writeall

// The next sequence number of the spool (1..9999, then 1 again), taken
// under an exclusive lock of "SEQF" (waited for at most lockwaitseconds(),
// lockwait.h).  -1 with a message on failure.
int nextsequence();

// count (1..100) sequence numbers taken in one locked update of "SEQF",
// in the order nextsequence() would have given them.  Empty with a message
// on failure.
std::vector<int> nextsequences(int count);

// Makes the entries of directory dir ("" is the working directory)
// durable.  False with a message when it cannot be opened or synced.
bool syncdirectory(const std::string &dir);

// Creates every missing level of the relative path dir, mode 0700, each
// synced into its parent.  True when dir is a directory afterwards.
bool makeprivatedirs(const std::string &dir);

// Creates path (a new file, its directories made by makeprivatedirs) for
// writing, mode 0600.  The descriptor, or -1 with errno.
int createprivate(const std::string &path);

// Whether system's work directory is shared with another neighbour (the
// first 8 characters of their names agree; support/hostable.h).  Work
// files in a shared directory carry the whole system name.
bool sharedworkdir(const std::string &system);

// The longest name of a system whose directory is shared that a work file
// name can carry whole through the file name mapping.
constexpr size_t SHARED_NAME_MAX = 11;

// The job id (work file name) of a new job of system.
std::string workjobname(const std::string &system, char grade, int seq);

// A sequence number free for a new job of system with grade: neither its
// work file nor the data file "D.<node><grade><seq>" exists.  Sets *seq;
// false with a message when none is free.
bool freesequence(const std::string &system, const std::string &node, char grade, int *seq);

// count such numbers at once (taken in one update where they are free).
bool freesequences(const std::string &system, const std::string &node, char grade, int count,
                   std::vector<int> *seqs);

// The stored path of a spool name for system (the file name mapping), or
// "" when it cannot be mapped.
std::string spoolpath(const std::string &name, const std::string &system);

// Writes lines as the work file of job jobid (a "C." name) for system:
// written and synced under a temporary name, linked into place, and the
// work file's directory synced.  Only then is the job queued: false with
// a message when any step fails; nothing is left behind.
bool writeworkfile(const std::string &jobid, const std::string &system, const std::string &lines);

// writeworkfile in two halves, so that a writer can sync the temporary
// together with its data files: startworkfile writes lines under a
// temporary name in the spool (not yet synced; its name in *tmpname) and
// returns the descriptor, or -1 with a message; placeworkfile, once the
// caller has synced it, links it into place as the work file jobid of
// system, syncs that directory and removes the temporary name.  False
// with a message when the job is not queued (nothing is left of it).
int startworkfile(const std::string &lines, std::string *tmpname);
bool placeworkfile(const std::string &tmpname, const std::string &jobid, const std::string &system);

// Root only: gives the open file fd (or the directory path) to the owner
// of the working directory, the spool.  Nothing happens for other users or
// when the spool belongs to root.
void givetospoolowner(int fd);
void givetospoolowner(const std::string &path);

