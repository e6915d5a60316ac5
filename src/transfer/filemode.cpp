/*
 * Reads and writes the optional mode and size words of S commands, R commands and "RY" replies.
 * Every reader counts blank-separated words with nthword, starting just after the verb, which is
 * one character long ("RY" is two); the mode of an S command is therefore its word 5 here. Sizes
 * are read by sizeword and written by formatsize in the form the peer agreed on. sizedcommand and
 * sizedrequest rebuild a line from its leading words plus a size, and finish refuses the result
 * when it is too long.
 */
#include "transfer/filemode.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t CMDWORD_MAX = 512;  // a word of a command line and its NUL

bool blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Word n (0 is the first) of line into out (size bytes); false when the
// line has fewer words or the word does not fit.
bool nthword(const char *line, int n, char *out, size_t size) {
  // Words are runs of non-blank characters: for "S a b" and n 1 the word is "b". A word is
  // refused, not cut, when it and its NUL do not fit in out.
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
  // Only digits are accepted, because strtoull alone would also take leading blanks and a sign and
  // would turn "-1" into its largest value; ERANGE catches values too large for unsigned long
  // long.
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
  // At most seven digits keeps strtol in range. The mask keeps only the permission bits, so
  // "100644" gives 0644 and "4755" gives 0755.
  if (n == 0 || n > 7 || strspn(word, "01234567") != n) return -1;
  return static_cast<int>(strtol(word, nullptr, 8) & 0777);
}

int commandmode(const char *line) {
  // The verb is the first character, so a command "S from ..." has its
  // words at 0 (the verb) to 6 (the mode).
  char word[16];
  // The empty check keeps line + 1 inside the string.
  if (line[0] == '\0' || !nthword(line + 1, 5, word, sizeof word)) return -1;
  return octalmode(word);
}

int replymode(const char *reply) {
  char word[16];
  if (strncmp(reply, "RY", 2) != 0 || !nthword(reply + 2, 0, word, sizeof word)) return -1;
  return octalmode(word);
}

bool replysize(const char *reply, uint64_t *size) {
  char word[32];
  // A size counts only when a valid mode comes before it.
  return strncmp(reply, "RY", 2) == 0 && replymode(reply) >= 0 &&
         nthword(reply + 2, 1, word, sizeof word) && sizeword(word, size);
}

bool sizeword(const char *word, uint64_t *size) {
  // Without "0x" the word is read as decimal, so "0755" is 755.
  if (word[0] != '0' || (word[1] != 'x' && word[1] != 'X')) return decimal(word, size);
  const char *digits = word + 2;
  size_t n = strlen(digits);
  // At most sixteen hex digits always fit in 64 bits; "0x" alone is refused.
  if (n == 0 || n > 16 || strspn(digits, "0123456789abcdefABCDEF") != n) return false;
  *size = strtoull(digits, nullptr, 16);
  return true;
}

bool commandsize(const char *line, uint64_t *size) {
  if (commandmode(line) < 0) return false;
  char word[32];
  // Word 7 is the size when it exists, with NOTIFY as word 6; otherwise word 6 is tried. For "S a
  // b u -C D.x 0644 4096" the size is 4096. A word 7 that is not a size fails without word 6 being
  // tried.
  if (nthword(line + 1, 7, word, sizeof word)) return sizeword(word, size);
  return nthword(line + 1, 6, word, sizeof word) && sizeword(word, size);
}

void formatsize(char *buf, size_t size, uint64_t value, bool decimal) {
  // 4096 is written as "4096" or as "0x1000".
  snprintf(buf, size, decimal ? "%llu" : "0x%llx", static_cast<unsigned long long>(value));
}

namespace {

// The verb and the first `count` words after it, blank-separated, into
// *text; false when the line has fewer.
bool leadingwords(const char *line, int count, std::string *text) {
  if (line[0] == '\0') return false;
  *text = std::string(1, line[0]);
  char word[CMDWORD_MAX];
  for (int i = 0; i < count; i++) {
    if (!nthword(line + 1, i, word, sizeof word)) return false;
    *text += ' ';
    *text += word;
  }
  return true;
}

int finish(const std::string &text, char *out, size_t size, size_t limit) {
  // out must also hold the NUL, hence the >=.
  if (text.size() > limit || text.size() >= size) return -1;
  memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

}  // namespace

int sizedcommand(const char *line, uint64_t filesize, bool decimal, char *out, size_t size,
                 size_t limit) {
  std::string text;
  // The six words after the verb end with the mode; any words after NOTIFY are dropped.
  if (commandmode(line) < 0 || !leadingwords(line, 6, &text)) return -1;
  char notify[CMDWORD_MAX];
  if (!nthword(line + 1, 6, notify, sizeof notify)) snprintf(notify, sizeof notify, "\"\"");
  char number[24];
  formatsize(number, sizeof number, filesize, decimal);
  return finish(text + " " + notify + " " + number, out, size, limit);
}

int sizedrequest(const char *line, uint64_t maxsize, bool decimal, char *out, size_t size,
                 size_t limit) {
  std::string text;
  if (!leadingwords(line, 4, &text)) return -1;
  char number[24];
  formatsize(number, sizeof number, maxsize, decimal);
  return finish(text + " " + number, out, size, limit);
}

bool requestsize(const char *line, uint64_t *size) {
  char word[32];
  return line[0] != '\0' && nthword(line + 1, 4, word, sizeof word) && sizeword(word, size);
}

mode_t deliverymode(int announced) {
  if (announced < 0) return 0644;
  // The mask clears group and other write: 0666 gives 0644, and 0777 gives 0755.
  return static_cast<mode_t>(announced) & 0755;
}

void formatreply(char *buf, size_t size, mode_t mode) {
  snprintf(buf, size, "RY %04o", static_cast<unsigned>(mode & 0777));
}
