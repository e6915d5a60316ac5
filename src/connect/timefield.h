// The call-time field of a systems-file line: a call-time window
// (connect/checktime.h), then options after ";":
//
//   WINDOW[;OPTION]...
//   retry=MINUTES           wait this long after each failed call
//   retry=FIRST-LONGEST     wait FIRST minutes after the first failure,
//                           doubling with each further one up to LONGEST
//   poll                    -s any calls this neighbour even without work
//
// Without retry=, the wait is 5 minutes doubling to 2 hours.  retry=0 makes
// the scheduled calls try again at once.
#pragma once

#include <string>

#include "support/hostcalls.h"

struct TimeField {
  std::string window;               // the text before the first ";"
  RetryRule retry;
  bool poll = false;
  std::string unknown;              // the first option not understood, if any
};

TimeField parsetimefield(const char *field);
