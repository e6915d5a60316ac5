// Execution files ("X."): one remote command, the files it needs, and how
// its outcome is reported.
//
// Plain text, one item per line: a line-type letter, one blank, then the
// arguments separated by blanks.  Readers take runs of blanks or tabs and a
// CR before LF, skip "#" lines, blank lines and unknown line types; the
// order of lines carries no meaning.  No quoting exists: an argument never
// holds a blank or a control character, so a writer refuses what it cannot
// represent rather than write a file another reader would split otherwise.
//
//   C program [arg...]   exactly one: the command
//   U user system        exactly one: who asked, from where (notification
//                        and environment only; permissions follow the
//                        authenticated caller the file came from)
//   F spoolfile [name]   any number (at most XFILE_FILES_MAX): a data file
//                        that must be present; with name, linked into the
//                        execution directory under that simple name
//   I spoolfile          standard input (otherwise /dev/null)
//   O file [system]      standard output: a local file, or a file on
//                        system, sent there after the run
//   R address            where notification mail goes
//   Z | N | n            mail on failure (default) | never | on success too
//   B                    failure mail includes the standard input
//   e | E                through /bin/sh | directly (default)
//   M file               send the status text as file to the U system
//
// Spool names in F and I lines are data files of the sending system:
// "D." followed by letters, digits, ".", "_" or "-" (no "/", no ".."):
// a "C." or "X." name would name this system's own queue, or the
// execution file itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr size_t XFILE_SIZE_MAX = 65536;   // bytes of an execution file read
constexpr size_t XFILE_FILES_MAX = 100;    // F lines of one job
constexpr size_t XFILE_ARGS_MAX = 512;     // words of the C line
constexpr size_t XFILE_WORD_MAX = 255;     // characters of one word

enum class Notify { failure, never, always };

struct XFileData {
  std::string spool;  // spool name, "D...."
  std::string name;   // "" or the simple name in the execution directory
};

struct ExecJob {
  std::vector<std::string> command;  // program, then its arguments
  std::string user, system;          // U line
  std::vector<XFileData> files;      // F lines, in file order
  std::string input;                 // I: spool name or ""
  std::string output, outputsystem;  // O: file ("" none) and system ("" local)
  std::string requester;             // R address or ""
  Notify notify = Notify::failure;
  bool returninput = false;          // B
  bool shell = false;                // e
  std::string statusfile;            // M file or ""
};

// A data file name as F and I lines may give it.
bool xspoolname(const std::string &name);

// A spool name of kind letter ("X.alphaA0001" for 'X') made of the
// characters spool names use; anything else is shown by its stored name.
bool plainspoolname(const std::string &name, char letter);

// A word that can stand in a line: 1..XFILE_WORD_MAX printable ASCII
// characters, no blank.
bool xword(const std::string &word);

// Reads an execution file's text.  False with *why set (for a log line)
// when it is malformed: over XFILE_SIZE_MAX, no or two C or U lines, two
// lines of a kind that may appear once, a bad spool name, more than
// XFILE_FILES_MAX F lines, a word of control characters, a missing
// argument.
bool parsexfile(const std::string &text, ExecJob *job, std::string *why);

// The text of a job, U first and C last; "" with *why set when a field
// cannot be represented (a blank or control character, an empty word, a
// bad spool name).
std::string writexfile(const ExecJob &job, std::string *why);
