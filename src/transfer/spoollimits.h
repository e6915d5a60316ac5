// Limits on what a remote may store here: the free space that must remain
// on the receiving file system and the size of one received file.
//
// Configuration keywords (system file):
//   keepfree=100M        bytes that must stay free (K, M, G: powers of 1024)
//   keepfreepercent=1    per cent of the file system that must stay free
//   maxfilesize=0        largest file accepted; 0 or none: no limit
// A file offered while the free space is below either reserve is refused
// for now ("SN4"; the sender tries again later); a file announced larger
// than maxfilesize is refused for good ("SN7"); a file that grows past it
// while it arrives is answered "CN" and deleted.
#pragma once

#include <cstdint>

struct SpoolLimits {
  uint64_t keepfree = 100ull << 20;
  int keepfreepercent = 1;
  uint64_t maxfilesize = 0;  // 0: no limit
};

// "123", "64K", "100M", "2G" (letter case ignored) into bytes; false for
// anything else or a value that does not fit.
bool parsesize(const char *text, uint64_t *bytes);

// The limits in force: the settings, with a bad value logged and the
// default used in its place.
SpoolLimits spoollimits();

// True when the file system holding the directory fd has less free space
// (for this process) than the limits keep; *avail and *need (may be null)
// receive the free bytes and the reserve.  A file system that cannot be
// asked counts as not below.
bool belowreserve(int dirfd, const SpoolLimits &limits, uint64_t *avail, uint64_t *need);
