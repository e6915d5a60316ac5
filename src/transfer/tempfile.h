// Temporary files for received data: "TMP" and eight random letters and
// figures, then ".$$$" (e.g. "TMPq3ZbW0xk.$$$"), created exclusively in a
// directory given as a descriptor.  The names cannot be guessed, so a
// local user cannot plant files that block every transfer.
#pragma once

#include <cstdio>
#include <string>

// A new random name of that form (not yet checked against a directory).
std::string newtempname();

// Creates and opens for writing (mode 0600, exclusive, no link followed) a
// new temporary file in the directory dirfd; its name goes to *name.  The
// descriptor, or -1 with errno.
int opentempat(int dirfd, std::string *name);

// True when name has the form opentempat gives ("TMP", 8 letters or
// figures, ".$$$").
bool istempname(const std::string &name);

// Flushes the file's data to disk and closes it.  0 when every write,
// the flush and the close succeeded.
int closesynced(FILE *f);
// The same without the flush to disk (the caller makes the data durable
// with other files).
int closeflushed(FILE *f);

// Makes a change to the directory dirfd durable (best effort).
// apart: other jobs of the conversation go on meanwhile (jobfsync,
// transfer/multiplex.h); only for a directory no other job rewrites.
void syncdir(int dirfd, bool apart = false);

// True when the path names an existing directory (links followed).
bool isdirectory(const char *path);
