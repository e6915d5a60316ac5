#include "support/config.h"

namespace {
bool iswhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Copy one field onto its own start, dropping quotes and escaping
// backslashes.  Returns the position after the field and its separator.
char *scanfield(char *p) {
  char *out = p;
  char quote = '\0';
  for (;;) {
    char c = *p;
    if (c == '\0') {
      *out = '\0';
      return p;
    }
    if (c == '"' || c == '\'') {
      if (quote == '\0')
        quote = c;
      else if (quote == c)
        quote = '\0';
      else
        *out++ = c;
      ++p;
      continue;
    }
    if (c == '\\') {
      char next = p[1];
      if (next == '\0') {  // a backslash ending the text is kept and ends it
        *out++ = c;
        *out = '\0';
        return p + 1;
      }
      if (next != '"' && next != '\'' && !iswhite(next)) *out++ = c;
      *out++ = next;
      p += 2;
      continue;
    }
    if (quote == '\0' && iswhite(c)) {
      *out = '\0';  // out <= p: the separator itself may be overwritten
      return p + 1;
    }
    *out++ = c;
    ++p;
  }
}
}  // namespace

int splitfields(char *text, char **fields, int maxfields) {
  int count = 0;
  char *p = text;
  for (;;) {
    while (*p != '\0' && *p != '\n' && iswhite(*p)) ++p;
    if (*p == '\0' || *p == '\n') break;
    if (count < maxfields) fields[count] = p;
    ++count;
    p = scanfield(p);
  }
  return count;
}
