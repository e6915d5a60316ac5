// Options of the call-time field.
#include "connect/timefield.h"

#include <cstdlib>
#include <cstring>

namespace {
// Minutes, 0 to 10 days; false for anything else.
bool minutes(const std::string &text, int64_t *seconds) {
  // At most five digits keeps strtol far from overflow; '90' gives 5400 seconds.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  long m = std::strtol(text.c_str(), nullptr, 10);
  if (m > 14400) return false;
  *seconds = static_cast<int64_t>(m) * 60;
  return true;
}

bool retryoption(const std::string &value, RetryRule *rule) {
  size_t dash = value.find('-');
  RetryRule r;
  // One number sets both waits; 'A-B' needs B not below A, so '30-10' is refused and *rule stays
  // untouched.
  if (dash == std::string::npos) {
    if (!minutes(value, &r.first)) return false;
    r.longest = r.first;
  } else if (!minutes(value.substr(0, dash), &r.first) || !minutes(value.substr(dash + 1), &r.longest) ||
             r.longest < r.first) {
    return false;
  }
  *rule = r;
  return true;
}
}  // namespace

TimeField parsetimefield(const char *field) {
  TimeField t;
  std::string text = field != nullptr ? field : "";
  size_t semi = text.find(';');
  // With no ';' the whole text is the window.
  t.window = text.substr(0, semi);
  while (semi != std::string::npos) {
    size_t next = text.find(';', semi + 1);
    std::string opt = text.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1);
    semi = next;
    if (opt.empty()) continue;
    // Empty options are skipped, only the first unknown or malformed option is kept, and a later
    // valid retry= replaces an earlier one.
    if (opt == "poll")
      t.poll = true;
    else if (opt.compare(0, 6, "retry=") == 0 && retryoption(opt.substr(6), &t.retry))
      continue;
    else if (t.unknown.empty())
      t.unknown = opt;
  }
  return t;
}
