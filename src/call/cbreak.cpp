#include <cstdlib>

#include "call/dcp.h"
#include "call/states.h"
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
    droppartial();  // a partly received file is never left behind
    // A network connection or pipe has nothing to hang up: closing it is
    // the hang-up, without the modem's pauses and lists.
    if (lineopen() && linenetwork())
      closeline();
    else if (lineopen())
      callstates.shutmodem();
  }
  std::exit(100);  // closes every stream and runs the exit handlers
}
