// Call-time windows: the keyword table and the evaluation of a window text.
#include "connect/checktime.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "connect/connectclock.h"
#include "support/logging.h"

namespace {

// Days as a mask: Sunday 0x80, Monday 0x40, ... Saturday 0x02.
constexpr uint8_t SUN = 0x80, MON = 0x40, TUE = 0x20, WED = 0x10, THU = 0x08,
                  FRI = 0x04, SAT = 0x02;
constexpr uint8_t WEEKDAYS = MON | TUE | WED | THU | FRI;  // 0x7C
constexpr uint8_t WEEKEND = SAT | SUN;
constexpr uint8_t ALLDAYS = WEEKDAYS | WEEKEND;           // 0xFE

struct WindowRow {
  const char *keyword;
  uint8_t days;
  int start;  // hours*100+minutes, inclusive; start > end wraps midnight
  int end;
};

// A keyword may have several rows; any matching row opens its token.
const WindowRow windowtable[] = {
    {"Any", ALLDAYS, 0, 2400},
    {"Wk", WEEKDAYS, 0, 2400},
    {"Su", SUN, 0, 2400},
    {"Mo", MON, 0, 2400},
    {"Tu", TUE, 0, 2400},
    {"We", WED, 0, 2400},
    {"Th", THU, 0, 2400},
    {"Fr", FRI, 0, 2400},
    {"Sa", SAT, 0, 2400},
    {"Evening", WEEKDAYS, 1705, 755},
    {"Evening", WEEKEND, 0, 2400},
    {"Night", WEEKDAYS, 2305, 755},
    {"Night", SAT, 0, 2400},
    {"Night", SUN, 2305, 1655},
    {"NonPeak", WEEKDAYS, 1805, 655},
    {"NonPeak", WEEKEND, 0, 2400},
    {"ROA", WEEKDAYS, 2205, 755},
    {"ROA", SAT, 0, 2400},
    {"ROA", SUN, 2205, 1655},
    {"Never", 0, 0, 2400},
};

const char *const daynames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

constexpr int PART_MAX = 20;  // a part of 20 characters or more is refused

struct WindowToken {
  char keyword[PART_MAX] = "";
  char start[PART_MAX] = "0000";
  char end[PART_MAX] = "2400";
};

bool isletter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isdigitc(char c) { return c >= '0' && c <= '9'; }

// Length of the run of characters accepted by `ok` from `p` (at most `n`).
size_t runlength(const char *p, size_t n, bool (*ok)(char)) {
  size_t i = 0;
  while (i < n && ok(p[i])) i++;
  return i;
}

// Read keyword, start digits and "-" end digits from a token.  Parts not
// present keep their defaults; reading stops at the first part missing.
// Returns -1 when a part is PART_MAX characters or longer.
int parsetoken(const char *tok, size_t len, WindowToken *t) {
  size_t k = runlength(tok, len, isletter);
  if (k >= PART_MAX) return -1;
  if (k == 0) return 0;
  std::memcpy(t->keyword, tok, k);
  t->keyword[k] = '\0';
  size_t s = runlength(tok + k, len - k, isdigitc);
  if (s >= PART_MAX) return -1;
  if (s == 0) return 0;
  std::memcpy(t->start, tok + k, s);
  t->start[s] = '\0';
  size_t pos = k + s;
  if (pos >= len || tok[pos] != '-') return 0;
  pos++;
  size_t e = runlength(tok + pos, len - pos, isdigitc);
  if (e >= PART_MAX) return -1;
  if (e > 0) {
    std::memcpy(t->end, tok + pos, e);
    t->end[e] = '\0';
  }
  return 0;
}

bool inrange(long long s, long long e, long long t) {
  if (s < e) return s <= t && t <= e;
  if (s > e) return t >= s || t <= e;
  return t == s;
}

// Whether a parsed token opens the window; *known tells whether its
// keyword has any row at all.
bool tokenopen(const WindowToken &t, uint8_t daybit, int hhmm, bool *known) {
  long long start = std::strtoll(t.start, nullptr, 10);
  long long end = std::strtoll(t.end, nullptr, 10);
  if (start > end && start == 2400) start = 0;
  *known = false;
  for (const WindowRow &row : windowtable) {
    if (t.keyword[0] == '\0' || std::strcmp(row.keyword, t.keyword) != 0) continue;
    *known = true;
    if ((row.days & daybit) && inrange(row.start, row.end, hhmm) && inrange(start, end, hhmm))
      return true;
  }
  return false;
}

}  // namespace

int windowopenat(const char *window, int wday, int hhmm, char *opener, int openersize) {
  uint8_t daybit = static_cast<uint8_t>(0x80 >> wday);
  const char *p = window;
  const char *open = nullptr;
  size_t openlen = 0;
  while (*p != '\0' && open == nullptr) {
    size_t len = std::strcspn(p, ",");
    if (len > 0) {
      WindowToken t;
      if (parsetoken(p, len, &t) < 0) return -1;
      logmsg(8, "checktime: %.*s broken into '%s' from '%s' to '%s'", static_cast<int>(len), p,
             t.keyword, t.start, t.end);
      bool known = false;
      if (tokenopen(t, daybit, hhmm, &known)) {
        open = p;
        openlen = len;
      } else if (!known) {
        logmsg(0, "checktime: keyword '%.*s' not found", static_cast<int>(len), p);
      }
    }
    p += len;
    if (*p == ',') p++;
  }
  if (open != nullptr)
    logmsg(3, "checktime: call window '%.*s' %s at %d:%02d (%s)", static_cast<int>(openlen), open,
           "open", hhmm / 100, hhmm % 100, daynames[wday]);
  else
    logmsg(3, "checktime: call window '%s' %s at %d:%02d (%s)", window, "closed", hhmm / 100,
           hhmm % 100, daynames[wday]);
  if (open != nullptr && opener != nullptr && openersize > 0) {
    size_t n = openlen < static_cast<size_t>(openersize - 1) ? openlen : openersize - 1;
    std::memcpy(opener, open, n);
    opener[n] = '\0';
  }
  return open != nullptr ? 1 : 0;
}

int checktime(const char *window, int32_t offset) {
  if (std::strlen(window) > WINDOW_MAX) {
    logmsg(0, "checktime: call window of %zu characters is longer than %d, treated as closed",
           std::strlen(window), WINDOW_MAX);
    return 0;
  }
  time_t when = connectnow() + offset;
  struct tm tmv;
  localtime_r(&when, &tmv);
  int r = windowopenat(window, tmv.tm_wday, tmv.tm_hour * 100 + tmv.tm_min, nullptr, 0);
  if (r < 0) {
    logmsg(0, "checktime: call window '%s' has a keyword or time of %d characters or more",
           window, PART_MAX);
    FATALEXIT();
  }
  return r;
}
