/*
 * Scans short options one letter per call and keeps its place between calls in getoptstate. optind
 * picks the argument and optpos the letter inside it. optpos 1 marks a fresh argument, which must
 * first pass the checks for a leading "-" and for "--".
 */
#include "support/getopt.h"

#include <cstdio>
#include <cstring>

#include "support/logging.h"

namespace velk {

GetoptState getoptstate;

void resetgetopt() { getoptstate = GetoptState(); }

namespace {
void complain(char *const argv[], const char *what, char letter) {
  consolemsg("%s%s%c", argv[0] ? argv[0] : "", what, letter);
}

// Move past the letter just taken: to the next letter of the same
// argument, or to the next argument when it was the last.
void stepletter(char *const argv[]) {
  GetoptState &s = getoptstate;
  // Stepping past the last letter of "-ab" moves on to the next argument and sets optpos back to
  // 1, so the next call checks that argument for a leading "-".
  if (argv[s.optind][++s.optpos] == '\0') {
    ++s.optind;
    s.optpos = 1;
  }
}
}  // namespace

int getopt(int argc, char *const argv[], const char *optstring) {
  GetoptState &s = getoptstate;
  if (s.optpos == 1) {
    if (s.optind >= argc || argv[s.optind] == nullptr || argv[s.optind][0] != '-' ||
        argv[s.optind][1] == '\0')
      return -1;
    if (std::strcmp(argv[s.optind], "--") == 0) {
      ++s.optind;
      return -1;
    }
  }
  const char *arg = argv[s.optind];
  char letter = arg[s.optpos];
  // ":" is turned away here because strchr would otherwise find the value markers in optstring and
  // treat ":" as a known letter.
  const char *optspec = letter == ':' ? nullptr : std::strchr(optstring, letter);
  if (optspec == nullptr) {
    complain(argv, ": illegal option -- ", letter);
    stepletter(argv);
    return '?';
  }
  if (optspec[1] == ':') {
    if (arg[s.optpos + 1] != '\0') {
      s.optarg = arg + s.optpos + 1;
      ++s.optind;
    } else if (++s.optind >= argc) {
      complain(argv, ": option requires an argument -- ", letter);
      s.optpos = 1;
      return '?';
    } else {
      s.optarg = argv[s.optind++];
    }
    s.optpos = 1;
    return static_cast<unsigned char>(letter);
  }
  s.optarg = nullptr;
  stepletter(argv);
  return static_cast<unsigned char>(letter);
}

}  // namespace velk
