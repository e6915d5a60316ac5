// Sending a queued execution as one E command (transfer/ecommand.h).
//
// A remote execution is queued as one work file whose lines send its data
// files and then its execution file.  When the peer agreed on the E
// command, the master looks at the S line of a data file (sent under its
// own spool name) together with the line that follows it: when that line
// sends an execution file whose job reads that data file alone, as its
// only F line and its standard input (ecommandfits), both lines go as one
// E command.  The two lines then are one entry of the work ledger: kept,
// retired or failed together.  Otherwise each line goes as before.
#pragma once

#include <cstdint>
#include <string>

// Called by the master with the S line taken (xferctx().cmdline, xferctx().xfercmd)
// and the work file open where the next line starts.  True when the two
// lines go as one E command: xferctx().eoffer, xferctx().exspool and xferctx().ejob are
// set and the work file stands after the second line.  False leaves the
// work file where it was.
bool takeexecution();

// The E line for the data file now open, of filesize bytes; "" when it
// cannot be written (the lines then go as S commands after all).
std::string execofferline(uint64_t filesize);

// After "CY" for an E command whose lines are retired: removes the
// execution file's data file from the spool.
void dropexecution();
