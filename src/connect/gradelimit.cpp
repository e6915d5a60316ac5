// The caller's grade limit in its first start-up message.
#include <cstring>
#include <string>

#include "connect/handshake.h"
#include "support/jobname.h"

char callergrade(const char *msg) {
  const char *p = *msg != '\0' ? msg + 1 : msg;
  bool name = true;  // the first word is the caller's name
  while (*p != '\0') {
    while (*p == ' ') p++;
    const char *start = p;
    while (*p != '\0' && *p != ' ') p++;
    std::string word(start, static_cast<size_t>(p - start));
    if (name) {
      name = false;
      continue;
    }
    if (word.size() == 3 && word.compare(0, 2, "-p") == 0 && validgrade(word[2])) return word[2];
    if (word.size() == 9 && word.compare(0, 8, "-vgrade=") == 0 && validgrade(word[8]))
      return word[8];
  }
  return 0;
}
