// Call-time windows.
//
// A window is a comma-separated list of tokens; each token is a keyword
// ("Any", "Wk", "Su".."Sa", "Evening", "Night", "NonPeak", "ROA", "Never";
// letter case significant), optionally followed by a start time and "-" and
// an end time, both hours*100+minutes ("Wk0800-1700").  A missing start is
// 0000, a missing end 2400; a start above the end wraps past midnight.
//
// checktime() tells whether the window is open at the local time that lies
// `offset` seconds after now (connectnow(), local time from TZ): 1 open,
// 0 closed.  A token whose keyword is unknown, or which has no keyword at
// all, is logged "checktime: keyword '...' not found" and never opens the
// window; a keyword or time of 20 characters or more is a configuration
// error and ends the program through the failure exit.  A window text of
// more than 511 characters is refused: logged and treated as closed.
#pragma once

#include <cstdint>

constexpr int WINDOW_MAX = 511;  // characters of a window text

int checktime(const char *window, int32_t offset);

// The evaluation beneath checktime, for a given day of the week (Sunday 0)
// and time of day (hours*100+minutes).  Returns 1 open, 0 closed, -1 when a
// token has a part of 20 characters or more (the window is not evaluated
// further).  When open and `opener` is given, the opening token is copied
// there (cut to openersize-1 characters).  Does not end the program.
int windowopenat(const char *window, int wday, int hhmm, char *opener, int openersize);
