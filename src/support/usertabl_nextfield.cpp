/*
 * Splits ":"-separated text one field per call, resuming from *save, and keeps the colon of a
 * leading drive letter inside its field.
 */
#include <cstring>

#include "support/usertabl.h"

namespace {
bool asciiletter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A drive letter's colon belongs to the field: "c:/", "C:\".
bool drivestart(const char *p) {
  return asciiletter(p[0]) && p[1] == ':' && (p[2] == '/' || p[2] == '\\');
}
}  // namespace

char *nextfield(char *text, char **save) {
  char *start = text != nullptr ? text : *save;
  *save = nullptr;
  if (start == nullptr) return nullptr;
  // Starting the search two bytes in skips the drive colon, so "c:/x:y" is cut only at its second
  // colon.
  char *colon = strchr(drivestart(start) ? start + 2 : start, ':');
  if (colon != nullptr) {
    *colon = '\0';
    *save = colon + 1;
  }
  return *start == '\0' ? nullptr : start;
}
