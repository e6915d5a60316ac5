// Recording how a call ended.
#include "call/outcome.h"

#include <ctime>
#include <string>

#include "call/dcp.h"
#include "connect/currentcall.h"
#include "connect/timefield.h"
#include "support/dates.h"
#include "support/hostable.h"
#include "support/hostcalls.h"
#include "support/logging.h"
#include "support/pollmark.h"

// Maps the host status a failed call reached to the reason logged when no reason was noted; an
// unknown status gives the generic "the call failed".
const char *stagefailure(int hoststatus) {
  switch (hoststatus) {
    case HOST_DIALING: return "could not connect";
    case HOST_SCRIPT: return "the login or the start-up handshake failed";
    case HOST_TALKING: return "the conversation was cut before it ended with HY";
    case HOST_WRONGNAME: return "the far end gave another system name";
    case HOST_CALLBACK: return "the caller was told to call back";
    default: return "the call failed";
  }
}

// Returns at once for a call that never counted (not dialed), one already recorded, or one without
// a known host, so each call is recorded at most once.
void endcall(bool master) {
  CurrentCall &cc = currentcall;
  if (!cc.dialed || cc.recorded || cc.hostp == BADHOST) return;
  // Set before any record is written, so a second endcall for the same call does nothing even if
  // the first one ends early on success.
  cc.recorded = true;
  const std::string name = cc.hostp->name;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (cc.hungup) {
    notesuccess(name, now);
    clearpoll(name);  // the poll asked for has taken place
    return;
  }
  runstate.callfailed = true;
  // A noted reason wins over the stage, so the first cause logged by a state is what the operator
  // sees.
  std::string reason = cc.failure.empty() ? stagefailure(cc.hostp->status) : cc.failure;
  // The answering side has no systems-file line of the caller at hand: the
  // default wait applies.
  RetryRule rule = master && cc.kflds > 1 ? parsetimefield(cc.flds[1]).retry : RetryRule();
  notefailure(name, now, reason, rule);
  // Read after notefailure, so r.failures already counts this call.
  CallRecord r = callrecord(name);
  char until[16];
  if (master)
    logmsg(0, "Call to %s failed: %s (%d failed calls in a row; -s any and -s all wait until %s)",
           name.c_str(), reason.c_str(), r.failures, shortdate(static_cast<int32_t>(r.retry), until));
  else
    logmsg(0, "Call from %s failed: %s (%d failed calls in a row)", name.c_str(), reason.c_str(),
           r.failures);
}
