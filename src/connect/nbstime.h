// Setting the system clock from a telephone time service.
//
// A systems-file entry whose protocol field begins with "*" is a time
// service, not a UUCP neighbour.  The dialer calls it and runs its login
// script as usual; the master's start-up handshake then calls nbstime()
// instead of exchanging start-up messages.  The service sends the UTC date
// and time as text lines, about one a second:
//
//   MJD YY-MM-DD HH:MM:SS DST ... #      ("#": synchronised with us,
//                                         "*": not yet)
//
// after a header line holding "MJD".  Every received character of those
// lines is echoed back to the service.  The two-digit year counts from
// 1900; only 1970 to 2038 convert, and a time before 27 December 1989 is
// refused as a time warp.
//
// The clock is read through connectnow() (connectclock.h) and set through
// `clocksetter`, so that tests inject both and never touch the machine's
// clock.  Setting the real clock needs the right to do so (CAP_SYS_TIME);
// a refusal is logged and the clock is reported as not set.
#pragma once

#include <cstdint>
#include <ctime>

// Earliest believable clock reading: 27 December 1989, 00:00 UTC.
constexpr time_t NBS_TIMEWARP = 630720000;

// How the system clock is set.
struct ClockSetter {
  int (*set)(time_t t) = nullptr;  // 0, or -1 with errno; nullptr: clock_settime
};

extern ClockSetter clocksetter;

// Back to the machine's real clock setting.
void resetclocksetter();

// Reads the time service on the open line and sets the clock.  1 when the
// clock was set, 0 otherwise (the reason is logged at level 0).  Uses the
// time-zone offset and daylight-saving flag derived from TZ.
int nbstime();

// The dialer's rule for a clock-setting entry: true when the clock looks
// wrong, that is when it does not read later than the host's last
// successful connection, or not later than NBS_TIMEWARP.  Such an entry is
// called even outside its call-time window.
bool clocklookswrong(time_t lastconnect);
