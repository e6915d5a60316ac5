// The neighbour lock: one conversation per neighbour at a time.
//
// A run that is about to talk to a neighbour (the calling side before it
// dials, the answering side once it knows who called) takes the lock file
// "<spooldir>/<name, first 8 characters>/lock", beside the neighbour's work
// directory "C", and holds it until the conversation is over.  Neighbours
// whose names agree in their first 8 characters share one work directory
// and therefore one lock: two conversations never work on one queue.
//
// The file holds the process id of the holder as decimal text and a line
// end, and is private to the spool owner (0600); made by root (uustat -k),
// it is given to the spool owner, so that uucico can take it over when
// root's process dies.  A lock that cannot be opened or replaced is logged
// at level 0 with its path and the system's error.  The lock itself is an
// exclusive flock() on the file, which the kernel drops when the holder
// dies: a file whose flock is free was left by a process that is gone.
// Such a stale lock is taken over with a level-1 log line naming the old
// process.  Release removes the file while the flock is still held; a
// taker checks after its flock that the file it locked is still the one
// under the name, so a removal racing with a take cannot give two holders.
//
// One lock is held at a time; the held lock is also released by an exit
// handler, so the failure exit and the break key leave no file behind.
// The descriptor is close-on-exec: programs run for a caller do not
// inherit the lock.
#pragma once

#include <string>
#include <sys/types.h>

enum class LockResult {
  taken,  // the lock is ours (also after taking over a stale one)
  busy,   // a live process holds it; *holder is its pid (0 if unreadable)
  error,  // the file could not be made or locked (logged)
};

struct SysLockState {
  int fd = -1;         // the held lock file, -1 when none is held
  std::string path;    // its name
  bool handler = false;  // the exit handler is registered
};

extern SysLockState syslock;

// "<spooldir>/<name, 8 characters>/lock".
std::string lockpath(const char *name);

// Take the neighbour's lock, releasing any lock held before.  Never waits.
LockResult locksystem(const char *name, pid_t *holder);

// Release the held lock (remove the file); nothing when none is held.
void unlocksystem();

// The pid written in a lock file, 0 when the file is missing or does not
// hold a number.  For status tools.
pid_t lockholder(const char *name);

// Close a held lock without removing it (tests), and forget it.
void resetsyslock();
