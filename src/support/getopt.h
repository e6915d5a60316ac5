// The command-line scanner of the package's programs.
//
// velk::getopt(argc, argv, optstring) returns the next option letter, '?'
// for an unknown letter or a missing value (after writing "prog: illegal
// option -- x" or "prog: option requires an argument -- x" to standard
// error, prog being argv[0]), or -1 at the first argument that is not an
// option ("-" alone, a word without "-", or after "--", which is skipped).
// Letters may be grouped ("-nx5"); a letter followed by ":" in optstring
// takes the rest of its argument or else the next argument.  ":" is never
// an option letter.  A program scans one command line at a time; the
// position lives in getoptstate (resetgetopt() starts over).
//
// It lives in namespace velk so that it does not collide with the C
// library's scanner of the same name.
#pragma once

namespace velk {

struct GetoptState {
  int optind = 1;           // index of the next argument to scan
  int optpos = 1;           // position of the next letter inside it
  const char *optarg = nullptr;  // value of the last option, or null
};

extern GetoptState getoptstate;

void resetgetopt();

int getopt(int argc, char *const argv[], const char *optstring);

}  // namespace velk
