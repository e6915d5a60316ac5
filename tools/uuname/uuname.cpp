// uuname: the names of the UUCP neighbours, or of this system.
//
//   uuname        every neighbour of the systems file, one a line, sorted
//   uuname -l     this system's name (nodename)
//   uuname -h|--help, --version
//
// The configuration is VELKSYSRC, or the built-in path when it is not set.
// Exit status 0, or 1 with a message.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/config.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/product.h"
#include "support/settings.h"
#include "support/toolinfo.h"

#ifndef VELK_CONFIG_FILE
#define VELK_CONFIG_FILE "/usr/local/etc/velkpost/config"
#endif

namespace {
const char USAGE[] =
    "usage: uuname [-l]   the neighbours of the systems file (-l: this system's name)\n"
    "       uuname -h|--help, --version\n";
}

int main(int argc, char **argv) {
  bool local = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("uuname (%s) %s\n", PRODUCT_NAME, PRODUCT_VERSION);
      return 0;
    }
    if (a != "-l") {
      std::fputs(USAGE, stderr);
      return 1;
    }
    local = true;
  }
  defaultconfig(VELK_CONFIG_FILE);
  if (!loadconfig(0x20)) return 1;
  logstate.debuglevel = 0;
  if (local) {
    std::printf("%s\n", settext(settings.nodename));
    return 0;
  }
  // The table is sorted by name; "*anonymous" stands for unknown callers.
  for (HostEntry *h = walkhosts(1, HOST_KNOWN - 1); h != BADHOST; h = walkhosts(0, HOST_KNOWN - 1))
    if (!h->name.empty() && h->name[0] != '*') std::printf("%s\n", h->name.c_str());
  return 0;
}
