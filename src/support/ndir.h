// Directory search in the manner of the classic directory library: open a
// search for a pattern in a directory, read one entry at a time, close it.
// The routines live in namespace ndir so that they do not collide with the
// system's own opendir/readdir/closedir.
//
// Only plain files are returned: no directories, no symbolic links or
// devices, and no hidden files (names that begin with "."). The pattern
// "*.*" (and "*") matches every name, with or without a dot; any other
// pattern is a shell wildcard pattern.  Names come back exactly as the
// directory holds them, in the order the directory lists them.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>

namespace ndir {

constexpr int NAME_MAXLEN = 255;  // longest file name the system allows

struct DirEntry {
  int16_t d_ino = -1;
  int16_t d_off = -1;
  int16_t d_reclen = 0;  // ((d_namlen + 4) / 4) * 4 + 8
  int16_t d_namlen = 0;
  char d_name[NAME_MAXLEN + 1] = "";
};

// A search in progress, made by opendir and released by closedir.
struct DIR {
  char marker[4] = "";     // "DIR" while open, "XXX" once closed
  DirEntry entry;          // the entry returned by the last readdir
  ::DIR *search = nullptr; // the system's directory stream
  std::string pattern;     // name pattern; empty: every name
  int pending = 0;         // error of the open, handed to the first readdir
};

// Start a search for the names matching pattern in directory (the search
// path is directory "/" pattern; the pattern may hold leading directory
// parts).  Returns nullptr when the directory does not exist; other
// failures are reported by the first readdir.
DIR *opendir(const char *directory, const char *pattern);

// The next matching plain file, or nullptr when there are no more.  The
// entry stays valid until the next readdir or closedir on the same search.
// A read error, or a search that is not open, is a failure exit.
DirEntry *readdir(DIR *search);

// End the search and release it.
void closedir(DIR *search);

}  // namespace ndir
