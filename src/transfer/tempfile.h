// Temporary files for received data: "TMP%d.$$$", the number counting up
// within a run and skipping names that exist already.
#pragma once

#include <cstdio>

// Creates and opens (binary, for writing) a new temporary file in the
// directory of `near` (the working directory when it has no "/"); the
// name goes to xfer.tempname.  With makedirs set, missing directories are
// created.  None when no file could be created (errno tells why).
FILE *opentemp(const char *near, bool makedirs);

// Flushes the file's data to disk and closes it.  0 when every write,
// the flush and the close succeeded.
int closesynced(FILE *f);

// Makes a rename in the directory of `name` durable (best effort).
void syncdirof(const char *name);

// True when the path names an existing directory.
bool isdirectory(const char *path);
