/*
 * Sleeps the given milliseconds, resuming the remaining time after each interruption by a signal.
 */
#include "connect/chatpause.h"

#include <cerrno>
#include <ctime>

#include "support/breaksig.h"

void chatpausems(long ms) {
  if (ms <= 0) return;
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) checkbreak();
}
