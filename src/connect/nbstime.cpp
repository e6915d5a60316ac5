// The telephone time service dialogue and the clock setting.
#include "connect/nbstime.h"

#include <cstdio>
#include <cstring>

#include "connect/chat.h"
#include "connect/connectclock.h"
#include "connect/handshake.h"
#include "support/dates.h"
#include "support/logging.h"

namespace {
int setclock(time_t t) {
  if (clocksetter.set) return clocksetter.set(t);
  struct timespec ts = {t, 0};
  return clock_settime(CLOCK_REALTIME, &ts);
}

constexpr int NBS_LINE = MSGMAX;    // a line of the service: 59 characters
constexpr int NBS_MAXLINES = 15;    // time lines read at most
constexpr uint16_t NBS_MJDWAIT = 5; // seconds per character for "MJD"
constexpr uint16_t NBS_CHARWAIT = 2;

// Reads one line in echo mode (every character goes back to the service
// at once); the length, or -1 on a time-out, when buf holds what came.
int nbsreadline(char *buf) {
  std::memset(buf, 0, NBS_LINE);
  return readmsg(buf, READ_ECHO, NBS_CHARWAIT);
}

char lastchar(const char *s) {
  size_t n = std::strlen(s);
  return n ? s[n - 1] : '\0';
}

// Reads up to fifteen lines and picks the one to believe (empty when
// there is none that is good).
void nbspickline(char *kept) {
  char buf[NBS_LINE];
  kept[0] = '\0';
  int lines = 0;
  bool timedout = false;
  while (lines < NBS_MAXLINES) {
    if (nbsreadline(buf) < 0) {
      timedout = true;
      break;
    }
    lines++;
    char last = lastchar(buf);
    if (last == '#' || last == '*') {
      std::memcpy(kept, buf, NBS_LINE);
      if (last == '#') return;
    } else {
      kept[0] = '\0';
    }
  }
  if (kept[0] == '\0' || (timedout && lastchar(kept) == '*')) {
    logmsg(0, "nbstime: Did not get good buffer: \"%s\"", kept[0] ? kept : buf);
    kept[0] = '\0';
  }
}

// The fields as local time, by the runtime's rule; -1 outside 1970-2038.
// The service sends two digits of the year: 70 to 99 are 1970 to 1999 and
// 00 to 69 are 2000 to 2069 (counting every two-digit year from 1900 would
// refuse every date the service has sent since 1999).
time_t nbslocaltime(int year, int month, int day, int hour, int minute, int second) {
  if (year >= 0 && year < 70) year += 100;
  if (year < 70 || year > 138) return -1;
  struct tm tmv;
  std::memset(&tmv, 0, sizeof tmv);
  tmv.tm_year = year;
  tmv.tm_mon = month - 1;
  tmv.tm_mday = day;
  tmv.tm_hour = hour;
  tmv.tm_min = minute;
  tmv.tm_sec = second;
  tmv.tm_isdst = -1;
  time_t t = mktime(&tmv);
  if (t < 0 || t > 0x7FFFFFFF) return -1;
  return t;
}

// A date text: the 24-character form, with its line end when asked.
const char *nbsdate(time_t t, char *buf, bool lineend) {
  if (ctime_r(&t, buf) == nullptr) std::strcpy(buf, "(invalid)\n");
  if (!lineend) buf[std::strcspn(buf, "\n")] = '\0';
  return buf;
}

// Sets the clock from a good time line; 1 when set.
// Every field of a time line read and in range: a noise line that happens
// to end in '#' or '*' must not set the clock.
bool nbsfieldsgood(int n, int year, int month, int day, int hour, int minute, int second, int dst) {
  return n == 7 && year >= 0 && year <= 99 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
         hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60 &&
         dst >= 0 && dst <= 99;
}

int nbssetclock(const char *line) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, dst = 0;
  int n = std::sscanf(line, "%*s %d-%d-%d %d:%d:%d %d ", &year, &month, &day, &hour, &minute, &second,
                      &dst);
  if (!nbsfieldsgood(n, year, month, day, hour, minute, second, dst)) {
    logmsg(0, "nbstime: Garbled time \"%s\", clock not set", line);
    return 0;
  }
  char last = lastchar(line);
  time_t t = nbslocaltime(year, month, day, hour, minute, second);
  char date[64];
  if (logstate.debuglevel > 2)
    logmsg(3, "%2d/%2d/%2d %2d:%2d:%2d %2d %c translates to %ld or %s\n", year, month, day, hour,
           minute, second, dst, last, static_cast<long>(t), nbsdate(t, date, false));
  if (t == -1 || t < NBS_TIMEWARP) {
    logmsg(0, "nbstime: Time warp error (%s), clock not set", nbsdate(t, date, false));
    return 0;
  }
  t -= timezone;
  if (daylight && dst > 1 && dst < 52) t += 3600;
  if (setclock(t) != 0) {
    REPORTERR("clock_settime");
    return 0;
  }
  long delta = static_cast<long>(t - connectnow());
  logmsg(2, "nbstime: \"%s\"", line);
  logmsg(2, "nbstime: Time delta is %ld seconds, zone offset %ld, daylight savings %d", delta,
         static_cast<long>(timezone), dst);
  if (last == '*') logmsg(2, "Warning: Was unable to synchonize with NBS master");
  logmsg(0, "nbstime: New system time is %s", rfcdate());
  return 1;
}
}  // namespace

ClockSetter clocksetter;

void resetclocksetter() { clocksetter = ClockSetter(); }

int nbstime() {
  tzset();
  if (!awaitstr("MJD", NBS_MJDWAIT)) {
    logmsg(0, "nbstime: Did not find MJD literal in data from remote");
    return 0;
  }
  char buf[NBS_LINE];
  nbsreadline(buf);
  char kept[NBS_LINE];
  nbspickline(kept);
  if (kept[0] == '\0') return 0;
  return nbssetclock(kept);
}

bool clocklookswrong(time_t lastconnect) {
  time_t now = connectnow();
  return now <= lastconnect || now <= NBS_TIMEWARP;
}
