// Several jobs at once, over a protocol with channels (curproto.channels).
//
// multiplex(role) runs the conversation after the protocol started: each
// job (a work-file line of ours, or a command of the peer's) runs the
// same states as the one-job conversation (process.cpp) on a thread of its
// own with its own transfer context, from the line or command up to its
// reply.  Exactly one thread runs at any time: a job gives the line up
// only inside the protocol's operations when it waits for something from
// the peer (or after a packet sent, when others have something to do), so
// the rest of the program's state needs no locks.
//
// Both sides start jobs whenever they have work (the answering side only
// when it may send files to the caller), on up to the peer's channel
// count.  Work lines are handed out one per job, from the work files in
// queue order; each line's end is recorded as it happens (workledger.h,
// ledgershared), so that a cut call keeps every line whose "CY" did not
// arrive.  Hang-up: the caller sends "H" only with no job open and no work
// left; the other side answers "HY" only in the same state, otherwise it
// starts its work and answers "HN", and the caller asks again once the
// jobs it sees have ended.
//
// Returns the next state of the conversation: "u" after the hang-up was
// agreed, "s" when the line was lost, "t" after an error (logged).
#pragma once

#include <cstdint>

char multiplex(int16_t role);

// The states of one job, from `start` ("e": the next line of the open
// work file; "m": the peer's command waiting on the job's channel) until
// the job ends: "c" done, "d" the work file has no line left, or "s"/"t".
char runjob(char start);

// fsync(fd), letting the other jobs go on while the disk works: the
// calling job gives the baton up for the call (it touches nothing else
// meanwhile) and takes it back after.  Syncs of several jobs then overlap
// (the file system commits them together).  Outside a job: fsync.
int jobfsync(int fd);

// A job cut off by the end of the call: its file closed (a partly
// received copy deleted or kept for a restart) and its line kept queued.
void endjob();
