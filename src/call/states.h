// The operations the call driver's state machines run, as one table of
// function pointers.
//
// Each state function returns the letter of the next state ("A".."L").
// states.cpp wires the real functions of the subsystems into
// wiredstates(); an operation whose subsystem is not part of the build
// yet is a stand-in that logs "<name>: not available in this build" and
// returns the letter that means failure, so a run never looks successful
// without the real code.  Tests put their own functions into `callstates`
// and call resetcallstates() afterwards.
//
// To plug in an operation, replace its stand-in in states.cpp; a function
// whose signature differs slightly can be wrapped in a captureless lambda.
#pragma once

#include <cstdint>

struct CallStates {
  // Master machine.
  char (*getsystem)();                  // A: A skip line, B call it, L end of file
  char (*callup)();                     // B: A not called, G connected, K failed
  char (*Startup)();                    // G: H handshake done, J failed, K clock entry
  char (*process)(int16_t role);        // H (master) / I (slave): J
  char (*sendhangup)();                 // J: K
  void (*shutmodem)();                  // K: hang up and close the line
  // Slave machine.
  char (*callpassive)(uint16_t speed);  // C: F
  char (*callin)(const char *window);   // D: E answered, A retry, L window closed
  char (*login)();                      // E: G UUCP caller, K otherwise
  char (*loginbypass)(const char *user);  // F: G UUCP caller, K otherwise
  char (*startup)();                    // G: I handshake done, J failed
  // Around the machines.
  void (*clearwork)();                  // forget the work scan's open work file
  void (*HostStatus)();                 // load the host status file
  void (*writestatus)();                // write the host status file back
  int (*LoadSecurity)();                // 1 loaded, 0 failed (logged)
  int (*checktime)(const char *window, int32_t offset);  // 1 open, 0 closed
  int32_t (*sleepsecs)(int32_t seconds);  // the slave's wait for its window
};

extern CallStates callstates;

// The table with the real functions (and stand-ins) of this build.
CallStates wiredstates();

// Every operation a stand-in (what wiredstates() starts from).
CallStates standinstates();

// callstates = wiredstates().
void resetcallstates();
