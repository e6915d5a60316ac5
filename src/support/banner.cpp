/*
 * Prints the start-up banner to standard error only when standard input is a terminal, first
 * shortening argv[0] in place to its bare name.
 */
#include "support/banner.h"

#include "support/product.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

const char *const velkproduct = PRODUCT_NAME;
const char *const velkversion = PRODUCT_VERSION;

void showbanner(char **argv) {
  if (!isatty(0)) return;
  if (argv != nullptr && argv[0] != nullptr && argv[0][0] != '\0') {
    char *path = argv[0];
    const char *slash = std::strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    size_t len = std::strlen(base);
    const char *dot = std::strrchr(base, '.');
    // "/usr/bin/uucico.exe" gives "uucico"; a name starting with its only dot, such as ".x", keeps
    // it because dot equals base.
    if (dot != nullptr && dot != base) len = static_cast<size_t>(dot - base);
    std::memmove(path, base, len);  // the bare name is never longer than the path
    path[len] = '\0';
    std::fprintf(stderr, "%s: ", path);
  }
  // __DATE__ is "Mmm dd yyyy", __TIME__ "hh:mm:ss".
  const char *date = __DATE__;
  // "Mmm dd yyyy" is printed as ddMmmyy: day from offset 4, month from 0, the last two year digits
  // from 9; %5.5s keeps hh:mm of __TIME__.
  std::fprintf(stderr, "%s %s (%2.2s%3.3s%2.2s %5.5s)\n", velkproduct, velkversion, date + 4,
               date, date + 9, __TIME__);
}
