// The telephone network of the modem emulators: a directory of numbers.
//
// An emulator answering to number N listens on the socket "<dir>/N.sock".
// A regular file "<dir>/N" instead gives the fixed result of dialing N
// (its first line, such as "BUSY" or "NO ANSWER"), for tests.  A number
// with neither is not connected: "NO CARRIER".
//
// Between two emulators, before the call is answered, each side sends one
// control line: the caller "D<speed>\n" on connecting; the called side
// "A<speed>\n" when it answers (the speed both use), "B\n" when it is busy,
// "N\n" when nobody answered.  After "A" the socket carries the call's
// bytes unchanged; closing it is the hang-up.
#pragma once

#include <string>

// Listen on "<dir>/<number>.sock"; -1 with a message on standard error.
int listennumber(const std::string &dir, const std::string &number);

// Remove the socket again.
void unlistennumber(const std::string &dir, const std::string &number);

// Dial: a connected socket (>= 0), or -1 with the result text to show in
// *result.
int dialnumber(const std::string &dir, const std::string &number, std::string *result);
