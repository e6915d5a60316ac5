// The one logging routine and the failure exits.
//
// logmsg(level, fmt, ...) writes a message when level <= the debug level.
// While no log file is open (before the call driver opens "uucico.log" and
// after it closes it) messages are written bare to the console; once the
// log file is open each line gets a prefix, and the message is echoed to
// the console when the echo flag is on or the debug level exceeds 1.
//
// The prefix of a program's log file (uselogfile()) tells when, which
// process and which call:
//   "2026-12-13 10:17:04 [4123 beta] (0) text"
// date, local time with seconds, the process id and, during a call, the
// neighbour's name (logneighbour()), then the message's level.  Without a
// neighbour the brackets hold the process id alone ("[4123]").  The
// neighbour's name is often the caller's own word: every character that
// could end the brackets or the line (blanks, brackets, backslash, control
// and non-ASCII bytes) shows as '?', and it is cut to 32 characters, so a
// name can neither forge a prefix nor break one.  With options=shortlog
// (and for a stream set directly, as tests do) the prefix is the short
// one: the time as "mm/dd-hh:mm " at debug level 1, or "(n) " above.  A line equal to the one before it in the log (same
// level and text) is not written but counted; the count is written as
// "last message repeated N times" before the next different line (or by
// logrepeats()).  A failed log write ends the program with status 3.
//
// The text of every %s and %c argument is escaped (support/logformat.h):
// control characters, DEL and bytes of 0x80 and above are written as
// "\xHH", in the log and on the console alike, so that no text from a
// neighbour or a file can add a line or a terminal control sequence.
//
// The console is standard error, never standard output: a program started
// by inetd, a socket unit or getty has the caller's connection as standard
// output.  When standard error is that connection too (see
// consoleisconnection()), console messages go to the system log instead
// and nothing is echoed.
//
// fatalexit() is the single unrecoverable-error exit (status 69); call it
// through FATALEXIT() so the caller's file and line are logged.
#pragma once

#include <cstdio>
#include <cstdint>
#include <string>

struct LogState {
  FILE *stream = nullptr;   // nullptr: no log file, messages go to the console
  bool echo = false;        // console echo of every logged message
  int16_t debuglevel = 1;   // messages above this level are dropped
  void (*beforeecho)() = nullptr;  // called before a message is echoed to stderr
  // The level set on this machine (option, environment) when a caller's
  // "-x" word raised debuglevel above it; -1 while it was not raised.
  int16_t ownlevel = -1;
  bool syslogconsole = false;      // standard error is the caller's connection
  bool syslogopen = false;         // openlog() done for the console messages
  // The last line written to the log, to fold repeats.
  std::string last;
  int lastlevel = -1;
  FILE *laststream = nullptr;
  long repeats = 0;
  // The long prefix (date, seconds, process, neighbour) instead of the
  // short one; the neighbour's name as shown in it ("" outside a call).
  bool fullprefix = false;
  std::string neighbour;
};

extern LogState logstate;

// Back to the start-up state: no log file, no echo, debug level 1.
void resetlogging();

// Make `f` the log file of this program: the prefix is the long one unless
// options=shortlog asks for the short one.
void uselogfile(FILE *f);

// The neighbour named in the prefix from now on ("" : none, between calls).
void logneighbour(const char *name);
// A neighbour's name as the prefix shows it.
std::string shownneighbour(const char *name);

// The prefix a line written at `when` gets in the long form:
// "YYYY-MM-DD hh:mm:ss [PID NAME] (LEVEL) ".
std::string fullprefix(long long when, long pid, const std::string &neighbour, int level);

void logmsg(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Write the count of lines folded into the last one, if any; called before
// the log file is closed or switched.
void logrepeats();

// Whether a message showing the bytes of received data may be written at
// `level`: only when this machine's own level allows it, so that no caller
// can have the data of its files copied into our log.
bool logdata(int level);

// A bare message for the operator, whatever the debug level: to standard
// error, or to the system log when standard error is the connection.
void consolemsg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Whether standard error is the caller's connection: it is the same open
// file as standard input, and that is a socket (inetd), or a terminal on
// which the caller is already connected (`passive`: uucico -w under getty).
// An operator's own terminal is not a connection.
bool consoleisconnection(bool passive);

// Source names passed to the failure exits are written with a backslash
// between directory and file name ("call\dcp.cpp").
[[noreturn]] void fatalexit(int line, const char *file);
void checkalloc(const void *p, const char *file, int line);
void reporterr(int line, const char *file, const char *subject);

#define FATALEXIT() fatalexit(__LINE__, __FILE__)
#define CHECKALLOC(p) checkalloc((p), __FILE__, __LINE__)
#define REPORTERR(subject) reporterr(__LINE__, __FILE__, (subject))
