// The UUCP start-up handshake, the hang-up exchange and the message
// routines they use on the raw line.
//
// Messages on the line are framed as NUL, DLE, text, NUL.  A reader skips
// everything before the DLE, ignores bit 7, ends a message at NUL, CR or
// LF, and keeps at most 59 characters.
#pragma once

#include <string>

constexpr int MSGMAX = 60;  // buffer size readmsg needs

enum ReadMode { READ_PLAIN = 0, READ_FRAMED = 1, READ_ECHO = 2 };

// Write text, framed (NUL DLE text NUL) or exactly as given.
void writemsg(const char *text, bool framed);

// Read one message into buf (at least MSGMAX bytes); timeout is seconds per
// character.  Returns the length of the text, or -1 on a time-out.  In echo
// mode every byte received is sent back at once.  A framed read gives up
// (-1, logged) after MSGNOISE bytes or twice the time-out without a DLE, so
// that noise cannot hold the line.  With a deadline (calendar seconds, 0 for
// none) no character is waited for beyond it.  A line that is gone ends the
// read at once (-1, logged once at level 1).
// When `skipped` is given, a framed read appends the bytes it skipped
// before the DLE to it.
constexpr int MSGNOISE = 2048;
int readmsg(char *buf, int mode, int timeout, long deadline = 0, std::string *skipped = nullptr);

// The bytes a caller read before the first message that are not the
// handshake's own: what is left of `skipped` without NULs, line ends and
// the welcome line of the answering side's login ("Welcome to ...").
std::string strangebytes(const std::string &skipped);

// Master side (state G): "H" done, "J" failed, "K" clock-setting entry.
char Startup();
// Slave side (state G): "I" done, "J" failed.
char startup();

// The grade limit a caller asks for in its first message ("Sname ..."):
// the grade of a word "-pGRADE" or "-vgrade=GRADE" (the first such word),
// or 0 when there is none or its grade is not '0'-'9', 'A'-'Z', 'a'-'z'.
char callergrade(const char *msg);

// Make the row of `letter` the current protocol; failure exit if none.
void setproto(char letter);

// The "OOOOOO" exchange; always returns "K".
char sendhangup();

// Seconds per character for every handshake read (40 in service; tests
// shorten it).
struct HandshakeTiming {
  int msgtimeout = 40;
  int hanguptimeout = 5;
};
extern HandshakeTiming handshaketiming;
