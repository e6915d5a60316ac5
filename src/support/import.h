// Mapping UUCP file names to local names that the package's MS-DOS origin
// can hold (8.3 names of the configured character set).  The mapping is a
// naming convention shared with the package's other programs, which must
// compute the same names for work and spool files; it is exact, letter case
// included.
//
//  * A name with "/" keeps its directories; its last component passes
//    unchanged when ValidDOSName accepts it, else it is cut to 8.3 and every
//    name character outside the character set becomes "_".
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
// Returns true when mapped; a result that would not fit the buffer is
// refused with a message and local is set to the empty text (false).  Any
// argument missing is a failure exit.
bool importpath(char *local, const char *canonical, const char *remote);

// 1 when name may be used unchanged as a local file name, else 0.
int ValidDOSName(const char *name);
