// Small line helpers shared by the dialing and answering states.
#pragma once

#include <cstdint>

// Open the loaded modem's device at `speed` (direct when "direct" is set;
// reliable when "reliable" is set, and always for TCP).
void openmodemline(uint16_t speed);

// Throw away every byte already waiting on the line.
void flushline();

// A time-out setting read back as unsigned seconds.
inline uint16_t seconds(int16_t v) { return static_cast<uint16_t>(v); }
