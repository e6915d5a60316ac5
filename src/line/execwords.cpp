// The argument words of an exec: line's command.
#include <cstring>

#include "line/execline.h"
#include "support/config.h"
#include "support/showbytes.h"

namespace {
// The size of the fields array handed to splitfields; a larger count is refused below.
constexpr int MAXWORDS = 64;

// One word with %s and %% put in; `used` is set when %s was there.
std::string putin(const char *word, const std::string &address, bool &used) {
  std::string out;
  for (const char *p = word; *p; p++) {
    // "%s" becomes the whole address and "%%" one "%"; any other "%", even a last one (p[1] is
    // then the terminator), is copied as is, e.g. "user@%s:100%%" with "host" gives
    // "user@host:100%".
    if (p[0] == '%' && p[1] == 's') {
      out += address;
      used = true;
      p++;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      p++;
    } else {
      out += *p;
    }
  }
  return out;
}
}  // namespace

bool execname(const std::string &target) {
  return target.compare(0, sizeof EXECPREFIX - 1, EXECPREFIX) == 0;
}

bool execaddressok(const std::string &address) {
  if (address.empty() || address[0] == '-') return false;
  // As unsigned char, a blank, a control character, DEL and every byte from 128 up are refused.
  for (unsigned char c : address)
    if (c <= ' ' || c >= 127) return false;
  return true;
}

bool execwords(const std::string &command, const std::string &address,
               std::vector<std::string> &words, std::string &why) {
  words.clear();
  std::string text = command;
  char *fields[MAXWORDS];
  int n = splitfields(&text[0], fields, MAXWORDS);
  if (n == 0) {
    why = "no command after exec:";
    return false;
  }
  if (n > MAXWORDS) {
    why = "more than " + std::to_string(MAXWORDS) + " words in the command";
    return false;
  }
  bool used = false;
  for (int i = 0; i < n; i++) words.push_back(putin(fields[i], address, used));
  // Checked only when a word held %s, so a command without it runs even with an empty address.
  if (used && !execaddressok(address)) {
    why = "the address \"" + showbytes(address) +
          "\" cannot stand for %s (it must not be empty, hold blanks or control characters, or begin with -)";
    // The caller gets no words on any failure.
    words.clear();
    return false;
  }
  return true;
}
