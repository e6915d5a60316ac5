// The systems file and the work scan.
//
// getsystem() reads the next line of the systems file (runstate.fsys, opened
// by the call driver), splits it into currentcall and decides whether its
// system is to be called now: not yet reached in this run, wanted by the
// selector (runstate.sysselector: "all", "any" = has work, or one name,
// letter case significant) and with permissions.  Returns the master
// state: "B" call it, "A" skip the line, "L" end of the file.  Lines of
// more than SYSLINE_MAX characters, with more than MAXFIELDS fields, a
// name of more than REMOTENAME_MAX characters or a protocol field of more
// than 5 are refused with a message (the line is skipped).
//
// scandir(name) walks the work files of a remote system in
// "<spooldir>/<first 8 characters of name>/C": it continues the scan of
// that name or starts one, and opens the next work file as `workfile`
// ("e"); "j" when there is no (more) work or no directory, "t" when a work
// file would not open.  scandir(nullptr) ends any scan.  Every call first
// closes the work file the previous one opened.  A scan lists the
// directory once, at its start, in queue order: by the grade of the job
// name the file stands for ("C.<system><grade><seq>", jobname.h; '0' first,
// 'z' last, a file without a grade after all others), then oldest first
// (modification time), then by name.  Files of a lower grade than the
// caller's limit (currentcall.gradelimit) are left out, and so are files
// marked with worktaken() since the last forgettaken().
//
// worktaken(path): the transfer has taken up every line of this work file
// in this call but some stay queued; no scan offers it again until
// forgettaken(), which the transfer calls as each conversation starts.
//
// calledhost()/didcall() read and set the host's mark "reached in this
// run"; a name that is not a real host is the failure exit.
#pragma once

#include <cstdio>

constexpr int WORKPATH_MAX = 1023;  // characters of a work-file path

char getsystem();
char scandir(const char *name);
void worktaken(const char *path);
void forgettaken();
int calledhost(const char *name);
void didcall(const char *name);

// The work file scandir opened (or nullptr) and its path.  The transfer
// reads it, then closes and deletes it.
extern FILE *workfile;
extern char workfilename[WORKPATH_MAX + 1];

// Forget the work file without closing it (the call driver at start).
void clearwork();

// End any scan and close the work file; for tests.
void resetworkscan();
