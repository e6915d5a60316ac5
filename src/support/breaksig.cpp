/*
 * Catches SIGINT and SIGTERM with a handler that only sets two flags; checkbreak, called outside
 * signal context, clears the pending flag and runs the action given to installbreak.
 */
#include "support/breaksig.h"

#include <cstring>

volatile sig_atomic_t breakpending = 0;
volatile sig_atomic_t breaksignal = 0;

namespace {
void (*breakaction)() = nullptr;

extern "C" void onbreak(int sig) {
  breaksignal = sig;
  breakpending = 1;
}
}  // namespace

void installbreak(void (*action)()) {
  breakaction = action;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onbreak;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait returns EINTR at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void checkbreak() {
  // Without an action the pending flag stays set and nothing runs.
  if (breakpending && breakaction) {
    breakpending = 0;
    breakaction();
  }
}

const char *breaksignalname() {
  switch (breaksignal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "a break";
  }
}
