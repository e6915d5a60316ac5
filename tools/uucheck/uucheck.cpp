// uucheck: check a node's configuration (call/confcheck.h).
//
//   uucheck [CONFIGFILE]
//   uucheck --help, --version
//
// Reads the system configuration file (CONFIGFILE, else VELKSYSRC, else
// the built-in path) and every file it leads to, and prints each problem
// as "file:line: problem (hint)".  Exit status 0 when nothing was found,
// 1 otherwise (also when the file cannot be read).  uusetup --check does
// the same.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "call/confcheck.h"
#include "support/toolinfo.h"

#ifndef VELK_CONFIG_FILE
#define VELK_CONFIG_FILE "/usr/local/etc/velkpost/config"
#endif

namespace {
const char USAGE[] =
    "usage: uucheck [CONFIGFILE]   check the configuration (default: VELKSYSRC, else\n"
    "                              " VELK_CONFIG_FILE ")\n"
    "       uucheck --help, --version\n"
    "Prints each problem as file:line: problem (hint); exit status 0 only when clean.\n";
}

int main(int argc, char **argv) {
  if (toolinfo(argc, argv, USAGE)) return 0;
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fputs(USAGE, stderr);
    return 1;
  }
  const char *env = std::getenv("VELKSYSRC");
  std::string config = argc == 2 ? argv[1] : env != nullptr ? env : VELK_CONFIG_FILE;
  return reportconfiguration(config);
}
