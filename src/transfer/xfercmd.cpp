/*
 * Splits transfer command lines into fixed-size fields and builds them back, enforcing every field
 * limit and the length of the whole line. A field that overflows empties every field except the
 * verb, so a long name is never read as a shorter one.
 */
#include "transfer/xfercmd.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

bool blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Copies the next word of *p into out (limit characters at most).  Returns
// false when the word is longer than limit; a missing word leaves out empty.
bool nextword(const char **p, char *out, size_t limit) {
  const char *s = *p;
  while (*s && blank(*s)) s++;
  const char *start = s;
  while (*s && !blank(*s)) s++;
  size_t n = static_cast<size_t>(s - start);
  *p = s;
  // The length is checked before copying, so out needs limit+1 bytes; *p has already moved past
  // the word.
  if (n > limit) return false;
  memcpy(out, start, n);
  out[n] = '\0';
  return true;
}

}  // namespace

SplitResult splitxfercmd(const char *line, XferCommand *cmd) {
  *cmd = XferCommand();
  if (line[0] == '\0') return SplitResult::empty;
  // The first character is the verb even when it is a blank; the words may follow it without a
  // space, so "Sfoo bar" gives 'S' and "foo".
  cmd->verb = line[0];
  const char *p = line + 1;
  bool fits = nextword(&p, cmd->fromfile, XFERNAME_MAX) &&
              nextword(&p, cmd->tofile, XFERNAME_MAX) &&
              nextword(&p, cmd->user, XFERUSER_MAX) &&
              nextword(&p, cmd->options, XFEROPTS_MAX) &&
              (cmd->verb == 'R' || nextword(&p, cmd->spoolfile, XFERNAME_MAX));
  if (fits) return SplitResult::ok;
  // The verb survives the reset so the caller can still tell which command overflowed.
  char verb = cmd->verb;
  *cmd = XferCommand();
  cmd->verb = verb;
  return SplitResult::toolong;
}

bool xferwordok(const char *text) {
  if (text == nullptr || *text == '\0') return false;
  for (const char *p = text; *p; p++)
    if (static_cast<unsigned char>(*p) < 0x21 || static_cast<unsigned char>(*p) > 0x7e) return false;
  return true;
}

int formatxfercmd(const XferCommand &cmd, char *buf, size_t size) {
  // An empty spoolfile leaves a trailing blank, as in "R a b u -o ".
  int n = snprintf(buf, size, "%c %s %s %s %s %s", cmd.verb, cmd.fromfile, cmd.tofile,
                   cmd.user, cmd.options, cmd.spoolfile);
  // snprintf returns the length the whole line would take, so n >= size means it was cut short.
  if (n < 0 || static_cast<size_t>(n) >= size || n > CMDLINE_MAX) {
    if (size > 0) buf[0] = '\0';
    return -1;
  }
  return n;
}
