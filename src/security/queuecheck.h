// Checks made for the user who queues work, before anything is spooled:
// shared by the queueing tools (uuqueue, uucp).
//
// Each check writes its refusal to standard error as "PROGRAM: text"
// (the program's own short name) and returns 1; 0 means the check passed.
// Files are opened and destinations checked with the caller's rights
// (support/privilege.h), so a set-user-id tool gives away nothing the
// caller could not read or write itself.
#pragma once

#include <cstddef>
#include <string>

#include "support/queuejob.h"

// Writes "PROGRAM: " and the formatted text with a line end to standard
// error; returns 1.
int queuerefuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A field of a work line: not empty, printable, no blanks, at most limit
// characters.  False after a message naming what and showing the text
// with its odd bytes escaped.
bool queuewordfits(const char *what, const std::string &text, size_t limit);

// path made absolute against the working directory ("" when that cannot
// be read).
std::string absolutepath(const std::string &path);

// The system's name as the host table spells it, into *system; refused
// when it is no neighbour.
int hostspelling(std::string *system);

// Opens one file to send with the caller's rights (a regular file; its
// name made absolute and its mode recorded) into *src.
int opensource(const std::string &arg, SourceFile *src);

// The local destination arg of a request for remotefile from system,
// made absolute into *dest; the caller must be allowed to write into its
// directory (or, unless faildirs, the nearest existing one above it), and
// to write the file when it exists.  *dirword records the directory
// checked (security/reqdir.h).
int checkdestination(const std::string &arg, const std::string &remotefile, const std::string &system,
                     bool faildirs, std::string *dest, std::string *dirword);
