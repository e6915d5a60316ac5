// uux's command line: options, the command and its operands, as mail and
// news software writes them.
//
//   uux [options] [-] [system!]program [operand...]
//
// Options may stand before and after a lone "-"; a value may be attached
// ("-asender") or the next word ("-a sender"); letters without values may
// be grouped ("-rz").  Reading stops at the first word that is not an
// option.  Operands: "(text)" is an argument and never a file; "<file" and
// ">file" (or "<" / ">" and the next word) give standard input and output;
// ">>", "<<", ">|" and ">&" are errors; an operand with "!" is a file
// "system!path" ("!path": a file here); anything else an argument.
#pragma once

#include <string>
#include <vector>

// Exit statuses, as mail transfer agents read them.
enum UuxStatus {
  UUX_OK = 0,
  UUX_USAGE = 64,
  UUX_DATAERR = 65,
  UUX_NOINPUT = 66,
  UUX_NOHOST = 68,
  UUX_TEMPFAIL = 75,
  UUX_NOPERM = 77,
  UUX_CONFIG = 78,
};

struct UuxOperand {
  enum Kind { arg, file, input, output } kind = arg;
  std::string text;    // the argument, or the file's path
  std::string system;  // a file's system ("" : this system)
};

struct UuxOptions {
  bool stdinput = false;    // "-" or -p
  bool queueonly = false;   // -r
  char notify = 0;          // 'N' (-n), 'Z' (-z), 0 neither; the last wins
  std::string requester;    // -a
  std::string grade;        // -g, as given
  bool printjob = false;    // -j
  bool returninput = false; // -b
  bool copy = true;         // -C (default) / -c
  std::string statusfile;   // -s
  int debug = 0;            // -x
  std::string system;       // before the program's "!" ("" none)
  std::string program;
  std::vector<UuxOperand> operands;
};

// Reads the command line; UUX_OK, or UUX_USAGE / UUX_DATAERR with a
// message in *why.
int parseuux(int argc, char **argv, UuxOptions *o, std::string *why);

// The grade of -g: a single grade character as it is; a word through the
// table "word=grade ..." (gradewords setting; builtin "high=A medium=C
// low=n" when unset), case ignored; else the default grade and a warning.
char uuxgrade(const std::string &given, const std::string &table, char fallback, std::string *warning);
