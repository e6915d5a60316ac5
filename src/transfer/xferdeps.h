// The routines of other modules that the transfer states use.
#pragma once

#include <cstddef>
#include <cstdio>

#include "support/expath.h"
#include "support/files.h"
#include "transfer/dcpstats.h"

// File name mapping: canonical UUCP name -> local path (80-byte buffer).
void importpath(char *local, const char *canon, const char *remote);
// The work scan: opens the next work file of the remote ("e"), "j" when
// none is left, "t" when one failed to open; none ends the scan.
char scandir(const char *remote);
extern FILE *workfile;
extern char workfilename[];
