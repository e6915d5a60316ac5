/*
 * Formats times for log texts and caches the last result, so repeated calls in the same second
 * (rfcdate) or minute (shortdate) skip localtime_r and strftime. Both texts live in one static
 * DateCache, so returned pointers change with later calls.
 */
#include "support/dates.h"

#include <cstring>
#include <ctime>

#include "support/logging.h"

namespace {
struct DateCache {
  char rfc[40] = "";
  time_t rfcsecond = -1;
  char shortbuf[12] = "";
  char shortcache[12] = "";
  long shortminute = -1;
};
DateCache datecache;
}  // namespace

const char *rfcdate() {
  time_t now = time(nullptr);
  if (now == datecache.rfcsecond) return datecache.rfc;
  struct tm tmv;
  localtime_r(&now, &tmv);
  strftime(datecache.rfc, sizeof datecache.rfc, "%a, %d %b %Y %H:%M:%S %Z", &tmv);
  logmsg(5, "date=%s", datecache.rfc);
  datecache.rfcsecond = now;
  return datecache.rfc;
}

char *shortdate(int32_t t, char *buf) {
  if (buf == nullptr) buf = datecache.shortbuf;
  if (t == 0) {
    std::memcpy(buf, "  (never)  ", 12);
    return buf;
  }
  if (t == -1) {
    std::memcpy(buf, " (missing) ", 12);
    return buf;
  }
  // The cache is keyed by whole minutes: t=125 and t=170 both give minute 2 and share one text.
  long minute = t / 60;
  if (minute != datecache.shortminute) {
    time_t tt = t;
    struct tm tmv;
    localtime_r(&tt, &tmv);
    char tmp[64];
    strftime(tmp, sizeof tmp, "%m/%d-%H:%M", &tmv);
    // "%m/%d-%H:%M" yields 11 characters; those are copied and terminated.
    std::memcpy(datecache.shortcache, tmp, 11);
    datecache.shortcache[11] = '\0';
    datecache.shortminute = minute;
  }
  std::memcpy(buf, datecache.shortcache, 12);
  return buf;
}
