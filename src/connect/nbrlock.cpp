/*
 * Takes the system lock of the current call's host, logging at a level that says whether another
 * process holds it or the lock itself failed.
 */
#include "connect/nbrlock.h"

#include "connect/currentcall.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/syslock.h"

bool lockneighbour(const char *routine) {
  const HostEntry *h = currentcall.hostp;
  // Without a known host there is nothing to lock, and nothing is logged.
  if (h == BADHOST) return false;
  pid_t holder = 0;
  switch (locksystem(h->name.c_str(), &holder)) {
    case LockResult::taken:
      return true;
    case LockResult::busy:
      logmsg(1, "%s: system \"%s\" is locked by process %ld: a conversation with it is under way",
             routine, h->name.c_str(), static_cast<long>(holder));
      return false;
    case LockResult::error:
      logmsg(0, "%s: system \"%s\" skipped: its lock %s cannot be taken (see the line above)", routine,
             h->name.c_str(), lockpath(h->name.c_str()).c_str());
      break;
  }
  return false;
}
