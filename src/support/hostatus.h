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

#include "support/callstats.h"

constexpr size_t CALLSTATS_SIZE = 42;      // bytes of a record on disk
constexpr size_t STATUS_TEXT_MAX = 512;    // the reader's text buffer, NUL included

struct HostStatusState {
  int32_t statusstart = 0;  // calendar time from which the records count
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
