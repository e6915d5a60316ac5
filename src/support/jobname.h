// Job names: the names of queued work and how they are stored.
//
// A job is one work file, "C.<system, 8 characters><grade><4 digits>"; its
// data files are "D.<node, 8 characters><grade><4 digits>".  Neighbours
// whose names agree in their first 8 characters share one spool directory
// (support/hostable.h); their work files carry the whole name,
// "C.<system><grade><4 digits>", so that each one's queue stays its own.  The job id a
// user sees (uuqueue's output, uustat, the failed-work file) is that name.
// On disk the file name mapping (import.h) stores such a name under a
// computed short name in "<spooldir>/<system, 8>/C/"; canonicalspoolname()
// turns a stored name back into the job id, so that a directory listing can
// be shown by job and a job found by its id.
//
// Grades order the queue: '0'..'9' first (highest), then 'A'..'Z', then
// 'a'..'z' (lowest).
#pragma once

#include <string>

// True for '0'-'9', 'A'-'Z' and 'a'-'z'.
bool validgrade(char grade);

// 0..61 in queue order ('0' is 0, 'z' is 61); -1 for an invalid grade.
int graderank(char grade);

// "<kind>.<who, first 8 characters><grade><seq, 4 digits>", e.g.
// jobname('C', "kestrel", 'A', 2) is "C.kestrelA0002"; with whole, who is
// not cut ("C.longname1A0002").
std::string jobname(char kind, const std::string &who, char grade, int seq, bool whole = false);

// The grade of a job name made by jobname() for system (with the same
// whole), or 0 when name is not of that form.
char jobgrade(const std::string &name, const std::string &system, bool whole = false);

// The spool name whose mapped form is "<remote, 8>/<letter>/<stored>"
// (stored is a base name found in that directory), or "" when no name of
// the form "<letter>.<text>" maps exactly there.  The answer is checked by
// mapping it again, so a file put there by hand is never misnamed.  Where
// several names map to the same stored name (the mapping folds the prefix
// of a one-letter remote onto that of an eight-letter node, and the node's
// first eight letters can spell the remote and a grade), the one of the
// form jobname() gives for the system that names such files wins: the
// remote for "C", the node for "D".
// (Spool names that are valid short names are stored without the letter
// directory, "<remote, 8>/<name>", and never reach this function.)
std::string canonicalspoolname(const std::string &stored, char letter, const char *remote);
