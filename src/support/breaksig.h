// The break key on Linux: SIGINT and SIGTERM.
//
// The signal handler only records the signal.  Every wait (poll, sleeps)
// returns early when a signal arrives and then calls checkbreak(), which
// runs the registered break action (the call driver's c_break) outside
// signal context.  The action does not return.
#pragma once

#include <csignal>

extern volatile sig_atomic_t breakpending;
extern volatile sig_atomic_t breaksignal;  // the last break signal's number

// Install the SIGINT/SIGTERM handler (without SA_RESTART, so blocking
// calls are interrupted) and remember the action to run.
void installbreak(void (*action)());

// Run the break action when a break signal has arrived; otherwise return.
void checkbreak();

// The name of the last break signal ("SIGTERM", "SIGINT"; "a break" when
// none has arrived).
const char *breaksignalname();
