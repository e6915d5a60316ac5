// importpath and ValidDOSName: the mapping of UUCP names to local names.
#include "support/import.h"

#include <climits>
#include <algorithm>
#include <cstring>
#include <string>

#include "support/arbmath.h"
#include "support/logging.h"
#include "support/settings.h"

const char DEFAULT_CHARSET[] =
    "!#$%&'()-0123456789@^_`abcdefghijklmnopqrstuvwxyz{}~";

namespace {

constexpr size_t NUMBER_BYTES = 20;  // 160 bits
constexpr size_t PREFIX_MAX = 8;     // characters of a system name that count

const char *charset() {
  if (!settings.charset) {
    settings.charset = DEFAULT_CHARSET;
  } else if (settings.charset->size() < 2) {
    logmsg(0, "importpath: Character set \"%s\" is too short, using the default",
           settings.charset->c_str());
    settings.charset = DEFAULT_CHARSET;
  }
  return settings.charset->c_str();
}

// A name with "/" is used as it is: this system's file systems take long
// names, and a name cut short could meet another one (two reports of
// different months both arriving as one file).  A name the file system
// cannot hold (a component longer than NAME_MAX) is refused, never
// altered.
bool importdirpath(const char *canonical, std::string *out) {
  const char *p = canonical;
  while (*p != '\0') {
    size_t n = std::strcspn(p, "/");
    if (n > NAME_MAX) {
      logmsg(0, "importpath: \"%.64s...\" has a name longer than %d characters, refused", canonical,
             NAME_MAX);
      return false;
    }
    p += n;
    if (*p == '/') p++;
  }
  *out = canonical;
  return true;
}

// The longest m <= limit such that text begins with the first m characters
// of name.
size_t commonprefix(const char *text, const char *name, size_t limit) {
  for (size_t m = limit; m > 0; m--)
    if (std::strncmp(text, name, m) == 0) return m;
  return 0;
}

// The digits of number in the radix of the set, most significant first.
std::string radixdigits(unsigned char *number, const char *set) {
  uint16_t radix = static_cast<uint16_t>(std::strlen(set) > 0xffff ? 0xffff : std::strlen(set));
  std::string digits;
  uint16_t rem = 0;
  while (arbdivide(number, radix, &rem, NUMBER_BYTES)) digits.insert(digits.begin(), set[rem]);
  return digits;
}

std::string computedname(const char *rest, const char *remote, const char *node, const char *set) {
  size_t h = std::min(std::strlen(remote), PREFIX_MAX);
  size_t k = std::min(std::strlen(node), PREFIX_MAX);
  size_t m = commonprefix(rest, remote, h);
  size_t j = commonprefix(rest, node, k);
  uint16_t start;
  if (j > m) {
    rest += j;
    start = static_cast<uint16_t>(j);
  } else {
    rest += m;
    start = static_cast<uint16_t>(8 * m);
  }

  unsigned char number[NUMBER_BYTES] = {};
  arbadd(number, start, NUMBER_BYTES);
  for (; *rest != '\0' && number[0] == 0; rest++) {
    arbmult(number, 88, NUMBER_BYTES);
    int d = static_cast<signed char>(*rest) - 35;
    arbadd(number, static_cast<uint16_t>(d), NUMBER_BYTES);
  }

  std::string digits = radixdigits(number, set);
  if (digits.size() <= 8) return digits;
  if (digits.size() <= 11) return digits.substr(0, 8) + "." + digits.substr(8);
  logmsg(1, "importpath: Truncated name \"%s\"", digits.c_str());
  return digits.substr(0, 8) + "." + digits.substr(digits.size() - 3);
}

std::string importspoolname(const char *canonical, const char *remote, const char *set) {
  std::string out(remote, std::min(std::strlen(remote), PREFIX_MAX));
  out += '/';
  if (ValidDOSName(canonical)) return out + canonical;
  const char *rest = canonical;
  if (rest[0] >= 'A' && rest[0] <= 'Z' && rest[1] == '.') {
    out += rest[0];
    out += '/';
    rest += 2;
  }
  return out + computedname(rest, remote, settext(settings.nodename), set);
}

}  // namespace

int ValidDOSName(const char *name) {
  size_t n = std::strlen(name);
  if (n > 12) return 0;
  const char *dot = std::strrchr(name, '.');
  if (dot == nullptr) {
    if (n > 8) return 0;
  } else {
    size_t pos = static_cast<size_t>(dot - name);
    if (pos == 0 || pos > 8 || n - pos - 1 > 3) return 0;
    if (std::memchr(name, '.', pos) != nullptr) return 0;
  }
  char copy[13];
  for (size_t i = 0; i <= n; i++) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    copy[i] = c == '.' ? 'x' : c;
  }
  if (std::strspn(copy, charset()) != n) return 0;
  logmsg(4, "ValidDOSName: \"%s\" is valid", name);
  return 1;
}

bool importpath(char *local, const char *canonical, const char *remote) {
  if (local == nullptr || canonical == nullptr || remote == nullptr) {
    logmsg(0, "importpath: missing argument");
    FATALEXIT();
  }
  const char *set = charset();
  std::string out;
  if (std::strchr(canonical, '/') == nullptr) {
    out = importspoolname(canonical, remote, set);
  } else if (!importdirpath(canonical, &out)) {
    local[0] = '\0';
    return false;
  }
  if (out.size() >= IMPORTPATH_MAX) {
    logmsg(0, "importpath: Local name for \"%.64s\" is longer than %d characters, refused",
           canonical, static_cast<int>(IMPORTPATH_MAX - 1));
    local[0] = '\0';
    return false;
  }
  std::memcpy(local, out.c_str(), out.size() + 1);
  return true;
}
