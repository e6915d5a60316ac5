/*
 * Turns the spool size settings into a SpoolLimits and checks a directory's file system against
 * it. spoollimits reads keepfree and maxfilesize through parsesize, takes keepfreepercent only
 * from 0 to 100, and otherwise keeps the struct's defaults; belowreserve then holds free space
 * against the larger of the two reserves.
 */
#include "transfer/spoollimits.h"

#include <sys/statvfs.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/logging.h"
#include "support/settings.h"

bool parsesize(const char *text, uint64_t *bytes) {
  size_t digits = strspn(text, "0123456789");
  // Nineteen digits always fit in 64 bits, so only the unit's shift can overflow.
  if (digits == 0 || digits > 19) return false;
  int shift = 0;
  const char *unit = text + digits;
  if (*unit != '\0') {
    switch (tolower(static_cast<unsigned char>(*unit))) {
      case 'k': shift = 10; break;
      case 'm': shift = 20; break;
      case 'g': shift = 30; break;
      default: return false;
    }
    if (unit[1] != '\0') return false;
  }
  errno = 0;
  unsigned long long v = strtoull(text, nullptr, 10);
  // "64K": v is 64, shift 10, and 64 is within the 2^54 - 1 bound, so 65536 bytes result.
  if (errno != 0 || (shift > 0 && v > (~0ull >> shift))) return false;
  *bytes = static_cast<uint64_t>(v) << shift;
  return true;
}

namespace {

void sizesetting(const OptText &value, const char *keyword, uint64_t *out) {
  // A missing setting leaves the default in *out, and so does an unreadable one (logged).
  if (!value) return;
  if (!parsesize(value->c_str(), out))
    logmsg(0, "spoollimits: %s=%s is not a size, using %llu", keyword, value->c_str(),
           static_cast<unsigned long long>(*out));
}

}  // namespace

SpoolLimits spoollimits() {
  SpoolLimits limits;
  sizesetting(settings.keepfree, "keepfree", &limits.keepfree);
  sizesetting(settings.maxfilesize, "maxfilesize", &limits.maxfilesize);
  if (settings.keepfreepercent >= 0 && settings.keepfreepercent <= 100)
    limits.keepfreepercent = settings.keepfreepercent;
  else
    logmsg(0, "spoollimits: keepfreepercent=%d is not a per cent, using %d",
           settings.keepfreepercent, limits.keepfreepercent);
  return limits;
}

bool belowreserve(int dirfd, const SpoolLimits &limits, uint64_t *avail, uint64_t *need) {
  struct statvfs fs;
  if (fstatvfs(dirfd, &fs) != 0) return false;
  uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  uint64_t free = static_cast<uint64_t>(fs.f_bavail) * unit;
  uint64_t total = static_cast<uint64_t>(fs.f_blocks) * unit;
  // Dividing before multiplying cannot overflow: 1000 GB total at 1 per cent reserves 10 GB, which
  // beats the 100M keepfree default.
  uint64_t reserve = total / 100 * static_cast<uint64_t>(limits.keepfreepercent);
  if (limits.keepfree > reserve) reserve = limits.keepfree;
  if (avail != nullptr) *avail = free;
  if (need != nullptr) *need = reserve;
  return free < reserve;
}
