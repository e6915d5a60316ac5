#include "connect/features.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t BLOCK = 512;

bool hexdigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A number at *p: "0x" and hexadecimal digits, or decimal digits.  *p is
// moved past what was read; false (nothing moved) when there is no
// number or it does not fit.
bool readnumber(const char **p, uint64_t *value) {
  const char *s = *p;
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hexdigit(s[2])) {
    base = 16;
    s += 2;
  }
  uint64_t v = 0;
  const char *start = s;
  for (;; s++) {
    int d;
    if (*s >= '0' && *s <= '9') d = *s - '0';
    else if (base == 16 && hexdigit(*s)) d = std::tolower(static_cast<unsigned char>(*s)) - 'a' + 10;
    else break;
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (s == start) return false;
  *p = s;
  *value = v;
  return true;
}

// An octal mask at *p (digits 0-7, at most 6 of them); a bare mark, with
// no digits, is BAREMASK.
unsigned readmask(const char **p) {
  const char *s = *p;
  unsigned m = 0;
  int n = 0;
  for (; *s >= '0' && *s <= '7' && n < 6; s++, n++) m = m * 8 + static_cast<unsigned>(*s - '0');
  *p = s;
  return n == 0 ? BAREMASK : m;
}

// The blocks of -U as bytes (saturating); 0 blocks is taken as no limit
// said, since no file at all could go.
void setlimit(uint64_t blocks, CallFeatures *f) {
  if (blocks == 0) return;
  f->peerlimit = blocks > UINT64_MAX / BLOCK ? UINT64_MAX : blocks * BLOCK;
}

void agree(CallFeatures *f) { f->mask = f->peersentmask ? (f->peermask & OURFEATURES) : 0; }

// One word of the caller's message (without blanks).
void callerword(const char *w, size_t n, CallFeatures *f) {
  std::string word(w, n);
  const char *p = word.c_str();
  if (word == "-R") {
    f->peerrestart = true;
  } else if (word.compare(0, 2, "-U") == 0) {
    p += 2;
    uint64_t blocks;
    if (readnumber(&p, &blocks) && *p == '\0') setlimit(blocks, f);
  } else if (word.compare(0, 2, "-N") == 0) {
    p += 2;
    unsigned m = readmask(&p);
    if (*p != '\0') return;  // not a mask: the word is not ours to read
    f->peersentmask = true;
    f->peermask = m;
  }
}

}  // namespace

void readcallerwords(const char *msg, CallFeatures *f) {
  const char *p = *msg != '\0' ? msg + 1 : msg;
  bool name = true;
  while (*p != '\0') {
    while (*p == ' ') p++;
    const char *start = p;
    while (*p != '\0' && *p != ' ') p++;
    if (p == start) break;
    if (!name) callerword(start, static_cast<size_t>(p - start), f);
    name = false;
  }
  agree(f);
}

bool readacceptance(const char *msg, CallFeatures *f) {
  if (msg[0] == '\0' || std::strncmp(msg + 1, "OK", 2) != 0) return false;
  const char *p = msg + 3;
  while (*p != '\0') {
    if (*p == 'N' && (p == msg + 3)) {
      // "N" right after "OK": the answerer's mask.
      p++;
      f->peersentmask = true;
      f->peermask = readmask(&p);
    } else if (p[0] == '-' && p[1] == 'R') {
      f->peerrestart = true;
      p += 2;
    } else if (p[0] == '-' && p[1] == 'U') {
      p += 2;
      uint64_t blocks;
      if (readnumber(&p, &blocks)) setlimit(blocks, f);
    } else {
      // Blanks, -x and its digits, anything unknown: skipped a character
      // at a time, so that the next word is still found.
      p++;
    }
  }
  agree(f);
  return true;
}

std::string callerwords(uint64_t maxbytes) {
  std::string w = " -R";
  if (maxbytes != 0) {
    char u[32];
    uint64_t blocks = maxbytes / BLOCK + (maxbytes % BLOCK != 0 ? 1 : 0);
    std::snprintf(u, sizeof u, " -U0x%llx", static_cast<unsigned long long>(blocks));
    w += u;
  }
  char n[16];
  std::snprintf(n, sizeof n, " -N0%o", OURFEATURES);
  return w + n;
}

std::string acceptance(const CallFeatures &f) {
  if (!f.peersentmask) return "ROK";
  char r[16];
  std::snprintf(r, sizeof r, "ROKN0%o", OURFEATURES);
  return r;
}

bool sizesagreed(const CallFeatures &f) { return (f.mask & FEATURE_SIZES) != 0; }

bool restartagreed(const CallFeatures &f) {
  return (f.mask & FEATURE_RESTART) != 0 && (f.mask & FEATURE_SIZES) != 0;
}

bool execagreed(const CallFeatures &f) {
  return (f.mask & FEATURE_EXEC) != 0 && (f.mask & FEATURE_SIZES) != 0;
}

bool decimalsizes(const CallFeatures &f) { return (f.peermask & FEATURE_DECIMAL) != 0; }
