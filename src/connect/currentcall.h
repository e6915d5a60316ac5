// The current call: the system being called or answered, its systems-file
// line split into fields, the permissions in force and the connection's
// statistics.  Replaced at each call; owned by the systems-file scan and
// the answering side, read by the handshake, the dialer and the transfer.
#pragma once

#include <cstdint>
#include <string>

#include "connect/features.h"
#include "support/callstats.h"

struct HostEntry;
struct SecurityEntry;

constexpr int SYSLINE_MAX = 511;   // characters of a systems-file line
constexpr int MAXFIELDS = 60;      // fields of a systems-file line
constexpr int REMOTENAME_MAX = 19; // characters of a remote system's name

struct CurrentCall {
  char sysline[SYSLINE_MAX + 1] = "";
  char *flds[MAXFIELDS] = {};     // fields of sysline, split in place
  int kflds = 0;                  // number of fields
  char remotename[REMOTENAME_MAX + 1] = "";
  char protocol[6] = "";          // field 5, at most 5 characters
  HostEntry *hostp = nullptr;
  SecurityEntry *cursecurity = nullptr;
  // The lowest grade of work the caller wants from us ('0'-'9', 'A'-'Z',
  // 'a'-'z'; 0: any), from "-pGRADE" or "-vgrade=GRADE" in its first
  // start-up message.
  char gradelimit = 0;
  // The login the caller used (answering side; "" when we called), which
  // execution requests it sends are checked against later.
  char loginname[32] = "";
  // An execution file arrived during the run: the executor is started
  // when the run is over.
  bool receivedexec = false;
  // The conventions agreed in the start-up messages and the peer's limit
  // on the files it creates (connect/features.h).
  CallFeatures features;
  CallStats callstats;
  // How the call ends, for the record of calls (support/hostcalls.h):
  // dialed once the master began to call (or the answering side let a
  // caller into the conversation), hungup once the conversation ended with
  // HY, failure the first reason noted for a call that went wrong, recorded
  // once the outcome is in the record.
  bool dialed = false;
  bool hungup = false;
  bool recorded = false;
  std::string failure;
};

extern CurrentCall currentcall;

// Forget the previous call (the statistics are zeroed too).
void resetcurrentcall();

// Note why the current call failed; the first reason noted wins (later
// failures follow from it).  printf-style.
void callfailure(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Forget the outcome of the previous call (a new call begins).
void resetcalloutcome();
