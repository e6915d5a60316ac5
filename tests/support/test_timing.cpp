#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "support/breaksig.h"
#include "support/timing.h"

namespace {
double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}
}  // namespace

TEST(Timing, MultitaskerAskedOnce) {
  resettiming();
  EXPECT_TRUE(havemultitasker());
  delayms(0);
  delayms(1);
  EXPECT_TRUE(havemultitasker());
  EXPECT_EQ(timingstate.asked, 1);
}

TEST(Timing, DelayWaitsAtLeastTheAskedTime) {
  // Lower bounds only: a wait may always run long on a busy machine.
  for (int16_t ms : {1, 20, 999}) {
    double t = now();
    delayms(ms);
    EXPECT_GE(now() - t, ms / 1000.0) << ms;
  }
  double t = now();
  delayms(-5);
  EXPECT_EQ(sleepsecs(0), 0);
  EXPECT_LT(now() - t, 0.5);
}

TEST(Timing, SleepsecsWaitsForTheCalendarClock) {
  time_t t = time(nullptr);
  EXPECT_GE(sleepsecs(1), 1);
  EXPECT_GE(time(nullptr) - t, 1);
}

TEST(Timing, BreakEndsAWait) {
  // A break already pending, and one arriving during the wait (a timer
  // sends SIGINT after 50 ms of a 20-second wait): both end in the break
  // action.  A wait that ran its course would print "slept".
  EXPECT_EXIT(
      {
        installbreak([] { std::exit(100); });
        std::raise(SIGINT);
        delayms(20000);
        std::fputs("slept\n", stderr);
      },
      testing::ExitedWithCode(100), "^$");
  EXPECT_EXIT(
      {
        installbreak([] { std::exit(100); });
        struct sigevent ev = {};
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = SIGINT;
        timer_t timer;
        timer_create(CLOCK_MONOTONIC, &ev, &timer);
        struct itimerspec when = {};
        when.it_value.tv_nsec = 50 * 1000000L;
        timer_settime(timer, 0, &when, nullptr);
        delayms(20000);
        std::fputs("slept\n", stderr);
      },
      testing::ExitedWithCode(100), "^$");
}
