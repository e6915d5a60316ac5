// Date texts for the log and the transfer log.
#pragma once

#include <cstdint>

// The local time of the current second as "Sat, 12 Dec 2026 18:51:20 UTC";
// valid until the next call.
const char *rfcdate();

// An 11-character text "mm/dd-hh:mm" for a calendar time; "  (never)  "
// for 0 and " (missing) " for -1.  Writes into buf (at least 12 bytes) or,
// when buf is null, into a static buffer; returns the text.
char *shortdate(int32_t t, char *buf);
