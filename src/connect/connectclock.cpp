/*
 * Returns the installed test clock's time when set, else the system time.
 */
#include "connect/connectclock.h"

ConnectClock connectclock;

void resetconnectclock() { connectclock = ConnectClock(); }

time_t connectnow() { return connectclock.now ? connectclock.now() : time(nullptr); }
