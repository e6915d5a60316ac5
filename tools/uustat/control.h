// Changing the queue: uustat -k JOB cancels a job, uustat -r JOB queues a
// failed job again.
//
// JOB is a job id as uustat and uuqueue show it ("C.kestrelA0002"), or the
// stored name of a work file that has no job id.  Only the spool owner (or
// root) and the user named in every line of the job may change it.  Both
// work in the spool directory (the working directory), log what they did
// in uucico.log, and return an exit status: 0 done, 1 refused or failed
// (with a message on standard error).
//
//  - cancel: a queued job's work file and the spool data files its S lines
//    name are removed; a job that is only in a failed-work file is removed
//    from it with its data files.  The neighbour's conversation lock is
//    held meanwhile; while a call with the neighbour runs, the job is not
//    touched (the call could send it, or write back its unsent lines).
//  - requeue: the job's lines are taken out of the failed-work file and
//    written as a new job of the same grade; its id is printed.  If the new
//    work file cannot be written, the lines go back into the failed-work
//    file.
#pragma once

#include <string>

int canceljob(const std::string &job);
int requeuejob(const std::string &job);
