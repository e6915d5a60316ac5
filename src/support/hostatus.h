// The host status file "hostatus" in the spool directory: every real host's
// long-term CallStats record and last HostState, kept from run to run.
//
// Layout (little-endian integers, texts without terminators):
//   header: u16 P, u16 V, P bytes product name, V bytes version text,
//           s32 statusstart
//   then per host up to the end of the file:
//           u16 N, u16 R (42 when written), N bytes host name,
//           R bytes CallStats record (status filled)
//
// HostStatus() loads the file into the host table (loading the table first
// when needed); the writer is writestatus() in transfer/dcpstats.h.  A
// missing file is normal (statistics start now).  A damaged file (lengths
// that run past the end of the file or past the 512-byte text buffer, a
// truncated record) is read up to the damage, which is reported at level 0;
// nothing is overflowed and the next writestatus() writes a good file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "support/callstats.h"

constexpr size_t CALLSTATS_SIZE = 42;      // bytes of a record on disk
constexpr size_t STATUS_TEXT_MAX = 512;    // the reader's text buffer, NUL included

struct HostStatusState {
  int32_t statusstart = 0;  // calendar time from which the records count
  // Every real host's record and status as this run found them (loaded,
  // or last written): what the run itself added is the difference.  The
  // writer merges that difference into the file as it is on disk then.
  std::map<std::string, CallStats> baseline;
};

extern HostStatusState hoststatus;

void resethoststatus();

// The 42-byte little-endian image of a record, and back.
void packcallstats(const CallStats &stats, unsigned char out[CALLSTATS_SIZE]);
void unpackcallstats(const unsigned char in[CALLSTATS_SIZE], CallStats *stats);

// Load spooldir/hostatus into the host table.
void HostStatus();

// Load a status file's contents already in memory; path names it in
// messages.  Used by HostStatus, tests and fuzzing.
void readhoststatus(const unsigned char *data, size_t size, const char *path);

// One host's record as a status file holds it: the bytes it has (a short
// record leaves the rest zero); statusvalid when its status is a whole,
// valid call result (5 to 15).
struct DiskRecord {
  CallStats stats;
  bool statusvalid = false;
};

// Parse a status file's contents without logging and without touching the
// host table: the header's statusstart and every record that fits (longer
// ones are skipped), up to any damage.  False when the header is damaged
// (nothing read).
bool parsehoststatus(const unsigned char *data, size_t size, int32_t *statusstart,
                     std::map<std::string, DiskRecord> *records);

// Record every real host's record and status as the baseline (HostStatus
// does this after loading; the writer after writing).
void snapshotbaseline();
