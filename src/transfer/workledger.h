// The ledger of the work file being taken up: what became of each line.
//
// A work file may hold several lines.  As the master takes them one by one
// each line ends in one of three ways:
//   done    sent or received, or dropped on purpose (an empty line);
//   kept    to be tried again by a later call (a temporary refusal, or a
//           conversation that ended before the line was finished);
//   failed  will not be tried again by itself: appended to the host's
//           failed-work file (failedwork.h) with its reason; when that
//           file cannot be written the line is kept instead, so that no
//           line is ever lost.
// When the work file has been read to its end it is deleted if nothing is
// kept, and otherwise replaced by a file holding only the kept lines.  When
// the conversation ends in mid-file, the file is replaced by the kept
// lines, the unfinished line and every line not yet read.  A replacement
// is written beside the work file under a hidden name (which no scan
// lists), flushed to disk and renamed over it, keeping its modification
// time so that it keeps its place in the queue; a failure leaves the work
// file as it was (lines done may then be tried again, none is lost).
//
// A line whose end removes something the queue counts on (the data file of
// a sent file, the request the remote is told it may forget with "CY") is
// retired at once with ledgerretire: the work file on disk is rewritten
// without it (synced, and its directory synced) or removed when no line
// is left, before the caller removes anything.  A kill at any moment then
// leaves each line either queued with its data or gone.
//
// The ledger follows the work file the scan opened (workfile and
// workfilename, systems.h); it lives in the transfer context.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// A line taken up and not yet decided.
struct LedgerLine {
  int id = 0;
  std::string text;  // the line, or lines joined by ledgerjoin
};

struct WorkLedger {
  std::string path;                // the work file these lines come from
  std::vector<std::string> kept;   // lines that stay queued, in file order
  std::vector<LedgerLine> inflight;  // lines taken up, undecided, in file order
  int nextid = 1;
  bool changed = false;            // some line was done or failed
  // Shared ledgers only: the work file while lines are still to be read
  // from it, and whether it has been read to its end.
  FILE *file = nullptr;
  bool ended = false;
  bool finished = false;           // deleted or rewritten: no line of it is left
};

// Several lines at once.  With ledgershared(true) every work file gets
// one ledger for the whole conversation, shared by the contexts that take
// its lines (one line each, several in flight at once): a line retired
// rewrites the file on disk with the kept lines, the other lines in
// flight and the lines not yet read.  A file read to its end while lines
// are in flight is finished (deleted, or rewritten with its kept lines)
// when the last of them is decided.  ledgershared(false) abandons every
// shared ledger as ledgerabandon does and goes back to one line at a time
// in the context's own ledger.
void ledgershared(bool on);

// Starts a line of the work file at path (a new ledger when path is not
// the file of the last line).
void ledgertake(const char *path, const std::string &line);
// The next line of the work file goes with the current one as one command
// (the E command, transfer/execsend.h): from now on both are kept,
// retired or failed together.
void ledgerjoin(const std::string &line);
// The current line is finished: sent, received or dropped on purpose.
void ledgerdone();
// The current line is finished, and the work file at `file` (open where
// the next line starts) is rewritten on disk without it: the kept lines
// and the rest of the file.  True when that is on disk; false (logged)
// when it could not be written: the line then stays queued, so that its
// data file must be kept.
bool ledgerretire(FILE *file);
// The current line stays queued for a later call.
void ledgerkeep();
// The current line goes to the failed-work file with reason; the log says
// where.  Returns false (and keeps the line) when the file cannot be
// written.
bool ledgerfail(const char *reason);

// The job id of the current work file: the job name its stored name
// stands for ("C.kestrelN0042"), or the stored name itself.
std::string ledgerjob();

// The work file path (open as `file`) has been read to its end: deletes it
// or rewrites it with the kept lines (left alone when every line was
// kept).  Returns true when lines stay queued.
bool ledgerfinish(const char *path, FILE *file);
// The conversation ends with the work file path open at `file` in
// mid-file: rewrites it with the kept lines, the current one if undecided
// and the rest of the file.  Nothing is written when no line was done or
// failed.
void ledgerabandon(const char *path, FILE *file);
