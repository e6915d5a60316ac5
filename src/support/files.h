// File helpers: opening with directory creation, building paths, and the
// stack of working directories.
//
// File names are used as written: Linux names are case-sensitive, so
// joinpath keeps the letter case of both parts, and there are no drive
// letters (a leading "X:" is simply part of a relative name).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Open name with a standard fopen mode.  kind "t" asks for text mode,
// anything else binary (the same thing on this system).  When an open for
// writing or appending fails, the directories of the name are created and
// the open is tried once more; read modes are never retried.  Returns the
// stream or null (errno from the last attempt).
FILE *safeopen(const char *name, const char *mode, const char *kind);

// Create every directory level of path, from the top down ("\" counts as
// "/").  Failures of the intermediate levels are ignored.  Returns 0 when
// the last level was created, -1 otherwise (also when it already exists);
// an empty path returns 0.
int makedirs(const char *path);

// directory + "/" + name, letter case kept.  The buffer form writes into
// result (size bytes); when the path does not fit it logs
// "joinpath: path too long" and leaves the empty text, so no open can
// name a cut-off file.  Returns result.
char *joinpath(char *result, size_t size, const char *directory, const char *name);
std::string joinpath(const std::string &directory, const std::string &name);

// Create the missing levels of path and make it the working directory.
// An empty path changes nothing.  Returns 0 on success, -1 on failure.
int enterdir(const char *path);

// Directories saved by PushDir, most 10.
constexpr int DIRSTACK_MAX = 10;

// Save the working directory and enterdir(path); returns enterdir's
// result.  An 11th save without a PopDir is the failure exit, as is a
// working directory that cannot be read.
int PushDir(const char *path);

// Go back to the directory saved last.  Nothing saved: the failure exit.
void PopDir();

// How many directories are saved (for exit handlers and tests).
int dirdepth();

// Forget every saved directory (tests).
void resetdirstack();

// Writes all of text to fd, again after EINTR; false on a write failure
// (errno tells why).
// The names in a directory, without "." and ".."; none when it cannot be
// read.
std::vector<std::string> dirnames(const std::string &dir);

bool writeall(int fd, const char *text, size_t size);
inline bool writeall(int fd, const std::string &text) { return writeall(fd, text.data(), text.size()); }
