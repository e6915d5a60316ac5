// Mapping UUCP file names to local names.  For spool files the mapping is a
// naming convention shared with the package's other programs (from its
// MS-DOS origin: 8.3 names of the configured character set), which must
// compute the same names for work and spool files; it is exact, letter case
// included.
//
//  * A name with "/" is used as it is, never shortened or cleaned: two
//    names that differ must stay two files.  A name with a component the
//    file system cannot hold (longer than NAME_MAX) is refused.
//  * A name without "/" (a spool file) goes under a directory named after
//    the remote system (its first 8 characters), and under a letter
//    directory for names of the form "X.rest"; unless ValidDOSName accepts
//    it, it is replaced by a name computed from the whole name in the radix
//    of the character set.
//
// The character set is the charset setting; when unset (or shorter than two
// characters, which could not serve as a radix) it is set to the default.
#pragma once

#include <cstddef>

constexpr size_t IMPORTPATH_MAX = 80;  // bytes of the caller's buffer, NUL included

// The character set used when the configuration gives none (52 characters).
extern const char DEFAULT_CHARSET[];

// Map canonical into local (IMPORTPATH_MAX bytes) for the remote system.
// Returns true when mapped; a result that would not fit the buffer, or a
// name the file system cannot hold, is refused with a message and local is
// set to the empty text (false).  Any
// argument missing is a failure exit.
bool importpath(char *local, const char *canonical, const char *remote);

// 1 when name may be used unchanged as a local file name, else 0.
int ValidDOSName(const char *name);
