/*
 * Gives each thread its own transfer context, returns it to a fresh state, and reads the clock as
 * seconds plus milliseconds.
 */
#include "transfer/xfercontext.h"

#include <sys/time.h>
#include <unistd.h>

TransferContext &xferctx() {
  // Constructed on first use in each thread.
  thread_local TransferContext context;
  return context;
}

void resetxfer() {
  if (xferctx().xferfile != nullptr) fclose(xferctx().xferfile);
  // The temporary copy's directory is often the final one: one descriptor.
  if (xferctx().target.dirfd >= 0 && xferctx().target.dirfd != xferctx().target.tempdirfd)
    close(xferctx().target.dirfd);
  if (xferctx().target.tempdirfd >= 0) close(xferctx().target.tempdirfd);
  // Every field, the ledger among them, goes back to its default.
  xferctx() = TransferContext();
}

XferTime xfernow() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  XferTime t;
  t.secs = tv.tv_sec;
  // Microseconds are truncated: 999999 becomes 999.
  t.millis = static_cast<int>(tv.tv_usec / 1000);
  return t;
}
