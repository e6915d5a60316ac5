// Opening what was checked: names below a granted directory, resolved as
// the kernel resolves them.
//
// ValidateFile decides on the text of a name.  A symbolic link inside a
// granted directory ("pub/link -> /etc") would make the kernel open
// something else, so every file the remote reads or writes is reached
// through these routines: the granting directory is opened as configured
// (the local administrator's links are trusted), and the rest of the name
// is resolved below it without following any symbolic link and without
// leaving it.  The final directory comes back as a descriptor; the caller
// opens, creates, renames and removes relative to it, so nothing can swap
// a component between the check and the use.
//
// Where the kernel has it, openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS)
// resolves the whole rest in one call; otherwise, and to create missing
// directories, the rest is walked one component at a time with
// openat(O_NOFOLLOW).  Both give the same answers.
#pragma once

#include <sys/types.h>

#include <string>

struct ConfineState {
  bool noopenat2 = false;  // always walk (tests; set when the kernel lacks it)
};

extern ConfineState confinestate;

void resetconfine();

// Ways of opening a directory.
enum ConfineFlag : unsigned {
  CONFINE_CREATE = 1,  // create missing levels (mode given, whatever the umask)
  CONFINE_FOLLOW = 2,  // follow links (a local user's own request: nothing to confine)
};

// Opens the directory rel ("/"-separated, relative; "" is base itself)
// below the directory base (a relative base is taken from the working
// directory).  Returns a descriptor (close-on-exec, usable as the
// directory of openat, mkdirat, renameat, unlinkat, fstatat) or -1 with
// errno:
//   ELOOP   a level of rel is a symbolic link (never followed without
//           CONFINE_FOLLOW)
//   ENOENT  a level is missing (and CONFINE_CREATE was not given)
//   ENOTDIR a level is not a directory
//   EINVAL  rel is absolute or has a "." or ".." component
//   others  as open(2), mkdir(2) and fsync(2) give them.
// Every level created is synced into its parent before the next one is
// made, so that what is later written below it survives a power cut.
int opendirbeneath(const char *base, const char *rel, unsigned flags, mode_t dirmode);

// Splits "a/b/c" into its directory "a/b" and last component "c" ("c"
// alone has the directory "").
void splitlast(const std::string &path, std::string *dir, std::string *last);

// Opens the file rel below base for reading: its directories as
// opendirbeneath resolves them (no CONFINE_CREATE), the file itself
// O_NOFOLLOW | O_NONBLOCK and only when it is a regular file (a device or
// a pipe could block or never end).  The descriptor is blocking again on
// return.  -1 with errno: ELOOP (a link), EISDIR (a directory), EACCES
// (any other file that is not regular), or as opendirbeneath and open(2).
int openfilebeneath(const char *base, const char *rel, unsigned flags);
