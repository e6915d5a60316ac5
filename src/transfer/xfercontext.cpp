#include "transfer/xfercontext.h"

#include <sys/time.h>
#include <unistd.h>

thread_local TransferContext xfer;

void resetxfer() {
  if (xfer.xferfile != nullptr) fclose(xfer.xferfile);
  // The temporary copy's directory is often the final one: one descriptor.
  if (xfer.target.dirfd >= 0 && xfer.target.dirfd != xfer.target.tempdirfd)
    close(xfer.target.dirfd);
  if (xfer.target.tempdirfd >= 0) close(xfer.target.tempdirfd);
  xfer = TransferContext();
}

XferTime xfernow() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  XferTime t;
  t.secs = tv.tv_sec;
  t.millis = static_cast<int>(tv.tv_usec / 1000);
  return t;
}
