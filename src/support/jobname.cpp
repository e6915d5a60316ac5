#include "support/jobname.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "support/import.h"
#include "support/settings.h"

bool validgrade(char grade) { return graderank(grade) >= 0; }

int graderank(char grade) {
  if (grade >= '0' && grade <= '9') return grade - '0';
  if (grade >= 'A' && grade <= 'Z') return 10 + grade - 'A';
  if (grade >= 'a' && grade <= 'z') return 36 + grade - 'a';
  return -1;
}

std::string jobname(char kind, const std::string &who, char grade, int seq, bool whole) {
  char tail[16];
  std::snprintf(tail, sizeof tail, "%c%04d", grade, seq % 10000);
  return std::string(1, kind) + "." + (whole ? who : who.substr(0, 8)) + tail;
}

char jobgrade(const std::string &name, const std::string &system, bool whole) {
  size_t prefix = whole || system.size() < 8 ? system.size() : 8;
  if (name.size() != 2 + prefix + 5 || name[1] != '.') return 0;
  if (name.compare(2, prefix, system, 0, prefix) != 0) return 0;
  char grade = name[2 + prefix];
  for (size_t i = 3 + prefix; i < name.size(); i++)
    if (name[i] < '0' || name[i] > '9') return 0;
  return validgrade(grade) ? grade : 0;
}

namespace {
using Wide = unsigned __int128;

// The stored name's digits in the radix of the character set, as one
// number; false when a character is not a digit or the number is too long
// to be a computed name.
bool readdigits(const std::string &stored, Wide *number) {
  const char *set = settext(settings.charset);
  if (*set == '\0') set = DEFAULT_CHARSET;
  size_t radix = std::strlen(set);
  std::string digits = stored;
  if (digits.size() > 8 && digits[8] == '.') digits.erase(8, 1);
  if (digits.empty() || digits.size() > 11 || radix < 2) return false;
  Wide n = 0;
  for (char c : digits) {
    const char *at = std::strchr(set, c);
    if (c == '\0' || at == nullptr) return false;
    n = n * radix + static_cast<Wide>(at - set);
  }
  *number = n;
  return true;
}

// The candidate texts a computed number can stand for: the base-88 digits
// of the number are a prefix length followed by characters (each its code
// less 35); the prefix is then the first characters of the node or of the
// remote name, or there is none.
std::vector<std::string> candidates(Wide number, const char *remote, char letter) {
  std::vector<int> digits;
  for (Wide n = number; n != 0; n /= 88) digits.insert(digits.begin(), static_cast<int>(n % 88));
  std::vector<std::string> out;
  auto chars = [&](size_t from) {
    std::string s;
    for (size_t i = from; i < digits.size(); i++) s += static_cast<char>(digits[i] + 35);
    return s;
  };
  if (digits.empty()) return out;
  std::string node = settext(settings.nodename);
  std::string rem = remote;
  int start = digits[0];
  std::string fromnode, fromremote;
  if (start >= 1 && start <= 8 && static_cast<size_t>(start) <= node.size())
    fromnode = node.substr(0, static_cast<size_t>(start)) + chars(1);
  if (start % 8 == 0 && start / 8 >= 1 && static_cast<size_t>(start / 8) <= rem.size())
    fromremote = rem.substr(0, static_cast<size_t>(start / 8)) + chars(1);
  // Both can map to the same stored name (a one-letter remote's prefix 8
  // is also an eight-letter node's): work files are named after the
  // remote, data files queued here after the node.
  if (letter == 'C') out = {fromremote, fromnode};
  else out = {fromnode, fromremote};
  out.push_back(chars(0));
  return out;
}
}  // namespace

std::string canonicalspoolname(const std::string &stored, char letter, const char *remote) {
  std::string dir = std::string(remote).substr(0, 8) + "/";
  char local[IMPORTPATH_MAX];
  Wide number = 0;
  if (!readdigits(stored, &number)) return "";
  // Of the names that map exactly here, a well-formed one of the system
  // that names such files wins.
  std::string system = letter == 'C' ? remote : settext(settings.nodename);
  std::string first;
  for (const std::string &rest : candidates(number, remote, letter)) {
    if (rest.empty()) continue;
    std::string name = std::string(1, letter) + "." + rest;
    if (name.find('/') != std::string::npos) continue;
    if (!importpath(local, name.c_str(), remote) || dir + letter + "/" + stored != local) continue;
    if (jobgrade(name, system) != 0 || jobgrade(name, system, true) != 0) return name;
    if (first.empty()) first = name;
  }
  return first;
}
