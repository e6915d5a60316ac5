// Taking the neighbour lock (support/syslock.h) for the current call.
#pragma once

// Take the lock of the current host (currentcall.hostp).  False when
// another live process holds it (logged at level 1 by `routine`, with the
// holder's pid) or the lock file cannot be made (logged at level 0).
bool lockneighbour(const char *routine);
