// The privilege model of the queueing tools.
//
// The spool belongs to one account (the spool owner).  uuqueue and uustat
// may be installed set-user-id (and set-group-id) to it, so that any local
// user can queue work without being able to read or change another user's
// spool files.  A tool "runs raised" when its effective ids differ from the
// real ones (the caller's); it then:
//   - reads only the configured system configuration file (the build's
//     default path): VELKSYSRC, VELKUSRRC and VELKDEBUG from the caller's
//     environment are ignored, since they would let the caller point the
//     spool owner's rights at files of its choosing;
//   - opens the files it reads for the caller with the caller's rights
//     (openascaller), and checks destinations with them (callermaywrite),
//     so that no check-then-open race exists;
//   - names the caller by its account, never by a name the caller gives.
// Without raised rights the tools run with the caller's own rights and take
// the environment as given.
#pragma once

#include <string>
#include <sys/types.h>

struct Privilege {
  uid_t realuid = 0, effuid = 0;
  gid_t realgid = 0, effgid = 0;
  bool raised = false;
};

extern Privilege privilege;

// Reads the process's ids into `privilege`.
void resetprivilege();

// When raised: VELKSYSRC becomes defaultconfig and VELKUSRRC, VELKDEBUG are
// removed from the environment.  Call before loadconfig().
void privilegedenvironment(const char *defaultconfig);

// open(path, flags) with the effective ids switched to the real ones for
// the call (flags should hold O_RDONLY; O_CLOEXEC is added).  -1 with errno
// on failure, also when the ids cannot be switched or switched back (the
// latter ends the program: it must not go on with the wrong rights).
int openascaller(const char *path, int flags);

// True when the caller's real ids have the access mode (R_OK, W_OK, X_OK,
// F_OK) to path: access(2) checks with the real ids, the path resolved as
// the kernel resolves it.
bool callercan(const std::string &path, int mode);

// The caller's account name (real uid), or "" when it has none.
std::string callername();

// True when the caller is root or the owner of directory dir.
bool callerowns(const char *dir);
