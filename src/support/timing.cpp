/*
 * Builds waits on the monotonic clock, checking for a break before sleeping and after each
 * interruption, caches the multitasker answer, and makes the seconds wait from one-second delays.
 */
#include "support/timing.h"

#include <sched.h>

#include <cerrno>
#include <ctime>

#include "support/breaksig.h"

TimingState timingstate;

void resettiming() { timingstate = TimingState(); }

bool havemultitasker() {
  if (timingstate.multitasker < 0) {
    ++timingstate.asked;
    timingstate.multitasker = 1;  // the kernel always schedules
  }
  return timingstate.multitasker == 1;
}

void giveslice() { sched_yield(); }

void delayms(int16_t ms) {
  if (ms < 0) return;
  checkbreak();  // a break that arrived before the wait
  if (ms == 0) {
    if (havemultitasker()) giveslice();
    return;
  }
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // An absolute deadline lets an interrupted sleep resume without drifting; 1500 ms adds 1 s and
  // 500000000 ns, carried into seconds once past a whole second.
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc;
  while ((rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr)) != 0) {
    // Any error other than an interruption ends the wait early.
    if (rc != EINTR) return;
    checkbreak();
  }
}

int32_t sleepsecs(int32_t n) {
  time_t start = time(nullptr);
  for (;;) {
    int32_t elapsed = static_cast<int32_t>(time(nullptr) - start);
    if (elapsed >= n) return elapsed;
    delayms(1000);
  }
}
