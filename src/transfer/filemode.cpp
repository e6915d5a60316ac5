#include "transfer/filemode.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Word n (0 is the first) of line into out (size bytes); false when the
// line has fewer words or the word does not fit.
bool nthword(const char *line, int n, char *out, size_t size) {
  const char *p = line;
  for (int i = 0;; i++) {
    while (*p != '\0' && blank(*p)) p++;
    if (*p == '\0') return false;
    const char *start = p;
    while (*p != '\0' && !blank(*p)) p++;
    if (i == n) {
      size_t len = static_cast<size_t>(p - start);
      if (len >= size) return false;
      memcpy(out, start, len);
      out[len] = '\0';
      return true;
    }
  }
}

bool decimal(const char *word, uint64_t *value) {
  if (word[0] == '\0' || strspn(word, "0123456789") != strlen(word)) return false;
  errno = 0;
  unsigned long long v = strtoull(word, nullptr, 10);
  if (errno != 0) return false;
  *value = v;
  return true;
}

}  // namespace

int octalmode(const char *word) {
  size_t n = strlen(word);
  if (n == 0 || n > 7 || strspn(word, "01234567") != n) return -1;
  return static_cast<int>(strtol(word, nullptr, 8) & 0777);
}

int commandmode(const char *line) {
  // The verb is the first character, so a command "S from ..." has its
  // words at 0 (the verb) to 6 (the mode).
  char word[16];
  if (line[0] == '\0' || !nthword(line + 1, 5, word, sizeof word)) return -1;
  return octalmode(word);
}

int replymode(const char *reply) {
  char word[16];
  if (strncmp(reply, "RY", 2) != 0 || !nthword(reply + 2, 0, word, sizeof word)) return -1;
  return octalmode(word);
}

bool commandsize(const char *line, uint64_t *size) {
  if (commandmode(line) < 0) return false;
  char word[32];
  if (nthword(line + 1, 7, word, sizeof word)) return decimal(word, size);
  return nthword(line + 1, 6, word, sizeof word) && decimal(word, size);
}

mode_t deliverymode(int announced) {
  if (announced < 0) return 0644;
  return static_cast<mode_t>(announced) & 0755;
}

void formatreply(char *buf, size_t size, mode_t mode) {
  snprintf(buf, size, "RY %04o", static_cast<unsigned>(mode & 0777));
}
