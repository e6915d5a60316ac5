#include <cstdlib>

#include "call/dcp.h"
#include "call/outcome.h"
#include "call/states.h"
#include "connect/currentcall.h"
#include "support/breaksig.h"
#include "line/serial.h"
#include "support/logging.h"
#include "transfer/dcpxfer.h"

// Runs outside signal context: the signal handler only records the break
// and the next wait calls this through checkbreak().
void c_break() {
  static bool running = false;  // a second break while shutting down just exits
  if (!running) {
    running = true;
    logmsg(0, "c_break: program aborted by user Ctrl-Break");
    logmsg(0, "uucico: stopped by signal %s", breaksignalname());
    droppartial();  // a partly received file is never left behind
    // A network connection or pipe has nothing to hang up: closing it is
    // the hang-up, without the modem's pauses and lists.
    if (lineopen() && linenetwork())
      closeline();
    else if (lineopen())
      callstates.shutmodem();
    // A call under way counts as failed, and the host status and the
    // record of calls say so.
    callfailure("stopped by signal %s", breaksignalname());
    endcall(runstate.role == 1);
    callstates.writestatus();
  }
  std::exit(EXIT_SIGNAL);  // closes every stream and runs the exit handlers
}
