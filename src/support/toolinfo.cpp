/*
 * Answers the shared --help and --version arguments and sets the built-in configuration path
 * through the environment.
 */
#include "support/toolinfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/product.h"

const char *toolname(const char *argv0) {
  const char *slash = std::strrchr(argv0, '/');
  return slash == nullptr ? argv0 : slash + 1;
}

bool toolinfo(int argc, char **argv, const char *usage) {
  if (argc < 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stdout);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s (%s) %s\n", toolname(argv[0]), PRODUCT_NAME, PRODUCT_VERSION);
    return true;
  }
  return false;
}

void defaultconfig(const char *path) {
  // An existing VELKSYSRC is left alone, so the user's own choice wins over the built-in path.
  if (std::getenv("VELKSYSRC") == nullptr) setenv("VELKSYSRC", path, 1);
}
