// Pauses.  Every wait sleeps (never spins) and is ended early by a break
// signal: after the interruption checkbreak() runs the break action, which
// does not return; without a registered action the wait goes on.
#pragma once

#include <cstdint>

// Is there a scheduler to give time slices to?  Always yes on Linux; the
// answer is worked out on the first call and cached for the run.
bool havemultitasker();

// Give up the rest of the time slice (sched_yield); returns promptly.
void giveslice();

// Wait at least ms milliseconds on the monotonic clock.  0 yields once;
// a negative value returns at once.
void delayms(int16_t ms);

// Wait until the calendar clock has advanced by n seconds, in waits of one
// second; returns the seconds elapsed (at least n; 0 for n <= 0).
int32_t sleepsecs(int32_t n);

// State of the timing helpers: the cached multitasker answer (-1 not yet
// asked, 0 absent, 1 present) and how often it was worked out.
struct TimingState {
  int multitasker = -1;
  int asked = 0;
};
extern TimingState timingstate;
void resettiming();
