/*
 * Takes a flock by trying without blocking and sleeping between tries, in steps that double from 2
 * ms to a 250 ms cap, until a deadline; with 10 seconds the sleeps run 2, 4, …, 128, then 250 ms
 * each.
 */
#include "support/lockwait.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/file.h>

#include "support/settings.h"
#include "support/timing.h"

namespace {
constexpr int FIRST_STEP_MS = 2;
constexpr int LAST_STEP_MS = 250;

// Monotonic time, so a change of the wall clock neither shortens nor stretches a wait.
long long nowms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
}  // namespace

int lockwaitseconds() { return settings.lockwait > 0 ? settings.lockwait : 1; }

bool lockbounded(int fd, int op, int seconds) {
  long long deadline = nowms() + static_cast<long long>(seconds) * 1000;
  int step = FIRST_STEP_MS;
  for (;;) {
    if (flock(fd, op | LOCK_NB) == 0) return true;
    // An interrupted try is repeated at once, without sleeping.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    long long left = deadline - nowms();
    if (left <= 0) {
      // Set again so lockfailure gives the held-for message rather than another error.
      errno = EWOULDBLOCK;
      return false;
    }
    // The last sleep is cut to the time left, so the wait never runs past the deadline.
    delayms(static_cast<int16_t>(step < left ? step : left));
    if (step < LAST_STEP_MS) step = step * 2 < LAST_STEP_MS ? step * 2 : LAST_STEP_MS;
  }
}

std::string lockfailure(const std::string &what, int error, int seconds) {
  if (error == EWOULDBLOCK)
    return "cannot lock " + what + ": another process has held it for " + std::to_string(seconds) +
           " s (a stopped uuqueue or uustat?); try again later";
  return "cannot lock " + what + ": " + std::strerror(error);
}
