/*
 * Keeps the single current-call record, reset whole per call or only its outcome fields.
 */
#include "connect/currentcall.h"

#include <cstdarg>
#include <cstdio>

CurrentCall currentcall;

void resetcurrentcall() { currentcall = CurrentCall(); }

void callfailure(const char *format, ...) {
  // Only the first reason is kept; longer text is cut to 255 characters.
  if (!currentcall.failure.empty()) return;
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  currentcall.failure = buf;
}

void resetcalloutcome() {
  currentcall.dialed = false;
  currentcall.hungup = false;
  currentcall.recorded = false;
  currentcall.failure.clear();
}
