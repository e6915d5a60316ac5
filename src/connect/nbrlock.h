// Taking the neighbour lock (support/syslock.h) for the current call.
#pragma once

// Take the lock of the current host (currentcall.hostp).  False when
// another live process holds it (logged at level 1 by `routine`, with the
// holder's pid) or the lock file cannot be made, opened or taken over
// (logged at level 0 with the path and the error, and the neighbour named
// as skipped).
bool lockneighbour(const char *routine);
