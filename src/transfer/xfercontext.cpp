#include "transfer/xfercontext.h"

#include <sys/time.h>

TransferContext xfer;

void resetxfer() {
  if (xfer.xferfile != nullptr) fclose(xfer.xferfile);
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
