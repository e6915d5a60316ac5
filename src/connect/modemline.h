// Small line helpers shared by the dialing and answering states.
#pragma once

#include <cstdint>

// Open the loaded modem's device at `speed` (direct when "direct" is set;
// reliable when "reliable" is set, and for TCP and exec: unless
// "noreliable" is set); `address` is the neighbour's address an exec:
// command puts in for %s (nullptr: none).  False when the
// line cannot be had (refused, missing, in use, address taken): the line
// layer has logged it at level 0 with the device and the system's error,
// and the line is closed again.
bool openmodemline(uint16_t speed, const char *address = nullptr);

// Throw away every byte already waiting on the line.
void flushline();

// A time-out setting read back as unsigned seconds.
inline uint16_t seconds(int16_t v) { return static_cast<uint16_t>(v); }
