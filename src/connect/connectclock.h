// The calendar clock of the connection code.
//
// Call-time windows, the ring wait of the answering side and the clock
// check of a time-service entry all ask connectnow() for the current
// calendar time (seconds since 1970).  Tests set connectclock.now to a
// fixed clock so that windows can be examined at chosen times without
// waiting for real hours; resetconnectclock() goes back to the system clock.
#pragma once

#include <ctime>

struct ConnectClock {
  time_t (*now)() = nullptr;  // nullptr: the system clock
};

extern ConnectClock connectclock;

void resetconnectclock();
time_t connectnow();
