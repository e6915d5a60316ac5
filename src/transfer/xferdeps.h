// The routines of other modules that the transfer states use.
#pragma once

#include <cstddef>
#include <cstdio>

#include "support/expath.h"
#include "support/files.h"
#include "support/import.h"
#include "transfer/dcpstats.h"

// The work scan: opens the next work file of the remote ("e"), "j" when
// none is left, "t" when one failed to open; none ends the scan.
char scandir(const char *remote);
extern FILE *workfile;
extern char workfilename[];
