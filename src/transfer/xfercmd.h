// One transfer command: the line format of work files and of commands on
// the wire, "%c %s %s %s %s %s" (verb, fromfile, tofile, user, options,
// spoolfile).
//
// splitxfercmd() splits a line as a formatted scan would: the first
// character is the verb, whatever it is; each further field is the next run
// of characters that are not white space.  Words after the sixth travel
// with the line and are not split out.  An R command has no spool name: its
// sixth word is a size in some dialects, a "D.0" in older work files, and
// is never split out either.  Fields the line does not supply are
// left empty.  A field longer than its limit is never cut into another
// meaning: the split reports it and leaves every field empty but the verb.
#pragma once

#include <cstddef>

constexpr int CMDLINE_MAX = 511;  // characters of a command line
constexpr int XFERNAME_MAX = 79;  // fromfile, tofile, spoolfile
constexpr int XFERUSER_MAX = 19;
constexpr int XFEROPTS_MAX = 15;

struct XferCommand {
  char verb = 0;
  char fromfile[XFERNAME_MAX + 1] = "";
  char tofile[XFERNAME_MAX + 1] = "";
  char user[XFERUSER_MAX + 1] = "";
  char options[XFEROPTS_MAX + 1] = "";
  char spoolfile[XFERNAME_MAX + 1] = "";
};

enum class SplitResult {
  ok,        // every field fits
  empty,     // the line has no characters at all: no verb
  toolong,   // a field exceeds its limit; the fields are left empty
};

SplitResult splitxfercmd(const char *line, XferCommand *cmd);

// True when text can be one word of a command line: not empty, and every
// byte a printable ASCII character other than the blank (0x21 to 0x7e).
// Anything else is either a separator for the splitter (blank, tab, line
// ends, vertical tab, form feed) or a byte the far side may read as one.
bool xferwordok(const char *text);

// Writes "%c %s %s %s %s %s" into buf (size bytes).  Returns the length of
// the line, or -1 when it would not fit or would be longer than
// CMDLINE_MAX characters.
int formatxfercmd(const XferCommand &cmd, char *buf, size_t size);
