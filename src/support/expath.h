// Path expansion: a file name as a remote system or a configuration file
// gives it, turned into a local path.
//
// expand_path(path, cur_dir, home, ext) works in the caller's buffer of
// EXPATH_SIZE bytes, which holds the name on entry and the result on
// return:
//   - "\" separators become "/";
//   - with ext given, a last component without "." gets "." and ext;
//   - "/..." and "x:/..." (a letter and a colon are kept as part of the
//     path; there are no drives here) are returned unchanged, while "x:name"
//     is refused as a relative path on another drive;
//   - "~/rest" becomes home "/" rest, "~user/rest" that user's home
//     directory (user table) "/" rest; "~" or "~user" without "/" is refused;
//   - other names are relative: with cur_dir "." they are returned as they
//     are, with cur_dir nullptr they go under the process's working
//     directory, otherwise under cur_dir.
// The directory put in front keeps its letter case; only "\" in it become
// "/" and one "/" is added when it does not end in one.
//
// Returns path, or nullptr when the name cannot be expanded (reason logged
// at level 0).  A result that would not fit in EXPATH_SIZE - 1 characters
// is refused and leaves the buffer as it was after the separator and
// extension steps.
#pragma once

#include <cstddef>

constexpr size_t EXPATH_SIZE = 80;

char *expand_path(char *path, const char *cur_dir, const char *home, const char *ext);
