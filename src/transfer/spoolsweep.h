// The spool's leftovers of runs that were killed, removed as uucico starts.
//
// Every temporary file a program writes in the spool carries its writer's
// process id (support/spooltemp.h): "hostatus.PID.*", "hostcalls.PID.*"
// and "work.PID.*" in the spool, "lock.PID.*" and "failed.PID.*" in a neighbour's directory,
// ".work.PID.*" in its work directory "C".  The file each stands for is
// still in place until the temporary takes its place, so none of them is
// ever the only copy of work: the temporaries of a process that no longer
// runs are simply removed.  So is a neighbour's "progress" file whose
// "pid=" names such a process, and its "progress.PID" temporary.  Files of
// the older forms without a process id ("hostatus.XXXXXX", "work.XXXXXX",
// ".work.XXXXXX", "lock.XXXXXX", "TMP….$$$" in the spool) go once they are
// a day old.  Partial copies of received files are swept too
// (transfer/partial.h).  Each removal is logged at level 1.
#pragma once

// Sweeps the spool (the working directory).
void sweepspool();
