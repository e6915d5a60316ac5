/*
 * Builds and recognises the pid-stamped temporary names of the spool, and tells whether the
 * process behind one still exists; spooltempof accepts the shape spooltemplate gives once mkstemp
 * fills its six characters.
 */
#include "support/spooltemp.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {
constexpr size_t RANDOM_PART = 6;  // what mkstemp puts in place of XXXXXX
}

std::string spooltemplate(const std::string &prefix) {
  return prefix + "." + std::to_string(static_cast<long>(getpid())) + ".XXXXXX";
}

bool spooltempof(const std::string &name, const std::string &prefix, pid_t *pid) {
  // The shortest accepted name is the prefix, a dot, one digit, a dot and six characters: prefix
  // length plus three plus six.
  if (name.size() < prefix.size() + 3 + RANDOM_PART || name.compare(0, prefix.size(), prefix) != 0 ||
      name[prefix.size()] != '.')
    return false;
  size_t start = prefix.size() + 1;
  size_t dot = name.size() - RANDOM_PART - 1;
  // At most ten digits, so the sum cannot overflow long before the range check; "lock.123.ab12CD"
  // gives pid 123.
  if (name[dot] != '.' || dot == start || dot - start > 10) return false;
  long value = 0;
  for (size_t i = start; i < dot; i++) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + (name[i] - '0');
  }
  if (value <= 0 || value > 0x7fffffffL) return false;
  for (size_t i = dot + 1; i < name.size(); i++) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  *pid = static_cast<pid_t>(value);
  return true;
}

bool processgone(pid_t pid) {
  if (pid <= 0) return false;
  // Only ESRCH counts as gone; EPERM, a process of another user, counts as existing.
  return kill(pid, 0) != 0 && errno == ESRCH;
}
