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
//    from it with its data files.  The caller's rights are checked before
//    any lock is taken; the neighbour's conversation lock is then held
//    only while the job is found again and its files removed, and nothing
//    is written (message, output, log line) until it is released.  While
//    a call with the neighbour runs, the job is not touched (the call
//    could send it, or write back its unsent lines).
//  - the failed-work file's lock and SEQF are waited for at most
//    `lockwait` seconds (support/lockwait.h), then the change fails with
//    a message.
//  - requeue: the job's lines are taken out of the failed-work file and
//    queued again under the job's own id (a new id of the same grade only
//    when a new job has taken that name meanwhile); the id is printed.
//    The lines keep their user word: the job's owner stays the user who
//    queued it.  If the work file cannot be written, the lines go back
//    into the failed-work file.
#pragma once

#include <string>

int canceljob(const std::string &job);
int requeuejob(const std::string &job);
