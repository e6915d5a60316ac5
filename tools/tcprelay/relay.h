// One relayed TCP connection: bytes from each side reach the other after a
// fixed latency and no faster than a rate, as over a long link; optionally
// the link is cut after a number of bytes from the caller or from the
// callee.
//
// Each direction has a reader, which takes bytes from its socket no faster
// than the rate (so the sender's own TCP feels the link's limit) and
// stamps each piece with the time it reaches the far end, and a writer,
// which hands each piece on at that time.  An end of file is passed on as
// a half close once everything before it has been delivered.
#pragma once

#include <cstdint>

struct RelayConfig {
  double rate = 0;        // bytes per second each way; 0 no limit
  int latencyms = 0;      // one way
  int64_t cutafter = -1;  // cut both connections after this many bytes from the caller
  int64_t cutback = -1;   // ... or after this many bytes from the callee
};

struct RelayCounts {
  int64_t forward = 0;   // caller to callee, delivered
  int64_t backward = 0;  // callee to caller, delivered
  bool cut = false;      // by either limit
};

// Relay between two connected sockets until both directions have ended
// (or the cut); closes both.
RelayCounts relay(int caller, int callee, const RelayConfig &config);
