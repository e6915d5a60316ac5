/*
 * Writing goes through a stdio stream on the opened descriptor, so there is no per-write system
 * call; the stream pointer being null is what makes writing and closing do nothing, and closing
 * resets it so a second close is harmless.
 */
#include "line/linelog.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

bool linelogopen(LineService &s) {
  // Open for writing without creating it; no end-of-line translation.
  int fd = open(LINEDATALOG, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  s.datalog = fdopen(fd, "wb");
  if (!s.datalog) {
    close(fd);
    return false;
  }
  return true;
}

void linelogwrite(LineService &s, LineService::Direction dir, const char *data, size_t n) {
  if (!s.datalog) return;
  if (s.lastdir != dir) {
    // Both markers are exactly 8 bytes (a newline, the word, padding), so they can be written with
    // a fixed length; the first write of a session always gets one because lastdir starts as NONE.
    fwrite(dir == LineService::WRITE ? "\nWrite: " : "\nRead:  ", 1, 8, s.datalog);
    s.lastdir = dir;
  }
  if (n > 0) fwrite(data, 1, n, s.datalog);
}

void linelogclose(LineService &s) {
  if (!s.datalog) return;
  fclose(s.datalog);
  s.datalog = nullptr;
}
