// Modem control: dialing out, answering, and hanging up.
//
// The master's dialing state callup() works on the systems-file line of
// the current call (currentcall.h): it checks the call time, loads the
// line's modem file, dials and runs the login script.  The slave's
// answering state callin() opens the line with the modem of the `inmodem`
// setting, initialises it, waits for a ring inside the login window and
// answers; callpassive() takes a line on which the caller is already
// connected.  shutmodem() hangs up and closes the line after every call.
// The line is opened only by dial(), callin() and callpassive() and closed
// only by shutmodem() (or by the next openline()).
//
// Modem lists run through runchat() (chat.h): every expect but the last of
// a list waits `modemtimeout` seconds per character; the last expect of
// `connect` waits `dialtimeout`, of `answer` `answertimeout`, and of
// `ring` the ring wait (the seconds the login window stays open, or 32767
// without a window).  Every wait blocks in the line service.
#pragma once

#include <cstdint>

constexpr int MODEMNAME_MAX = 8;  // characters of a modem name
constexpr int DIALTEXT_MAX = 81;  // characters of prefix + number + suffix
constexpr int32_t RINGWAIT_MAX = 32767;  // seconds
// Bits per second reported for an answered line that has no speed of its
// own and no `inspeed` (a socket).
constexpr uint16_t NOMINAL_SPEED = 38400;

struct ModemState {
  char loaded[MODEMNAME_MAX + 1] = "";  // name of the loaded modem file
  bool hangingup = false;               // shutmodem is running its hang-up list
};

extern ModemState modemstate;

// Forget the loaded modem (and its settings); for tests.
void resetmodem();

// Load "<confdir>/<name>.MDM" unless it is the one loaded.  1 loaded,
// 0 on an error (logged).  A name beginning with "COM" is an obsolete
// systems file: the failure exit.
int getmodem(const char *name);

// Master state B: "G" connected and logged in, "A" not called, "K" the
// dial or the script failed (the line is open; the driver shuts it).
char callup();

// Open the line, initialise the modem, dial and wait for the connection;
// 1 connected (statistics and speed updated), 0 failed.
int dial(const char *number, uint16_t speed);

// After a connection: take the speed from the modem's report (the word
// after the connect text) unless "fixedspeed" is set.
void autobaud(uint16_t speed);

// Slave state D: "E" a caller is connected, "A" try again (the line is
// closed), "L" the login window (nullptr: none) is closed.  A modem or a
// direct serial line needs `ring` and `inspeed` (else the failure exit); on
// tcp-listen: and stdio the caller is connected once the line is open, so
// both may be left out, and nothing the caller sent is thrown away.
char callin(const char *window);

// Seconds from now for which `window` stays open, searched in steps from
// 4096 seconds halving down to 1, at most RINGWAIT_MAX.
int32_t ringwait(const char *window);

// Slave state C: open the line of the inmodem modem at `speed` (0: the
// modem's inspeed; without one, a terminal's own speed on stdio, else
// NOMINAL_SPEED) without any modem dialogue; returns "F".  Only a line the
// caller is already connected on is taken (device=stdio or a direct line);
// any other is refused unopened with a level-0 log line, "L", and
// runstate.passiverefused set; "K" when the line cannot be opened.
char callpassive(uint16_t speed);

// Drop DTR, run the hang-up list (once, even when called again from the
// break key meanwhile) and close the line.
void shutmodem();

// The g window size to use for a requested one: bounded by gwindowsize
// unless that is 0.
uint16_t modemwindow(uint16_t requested);
