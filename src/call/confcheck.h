// The configuration check of uucheck and uusetup --check: every file of a
// node's configuration is read and each problem reported with its place
// and a hint.
//
// Read: the system configuration file, "systems", "passwd", "permissn" in
// confdir, and every modem file the systems lines and inmodem name.  The
// problems found:
//   - a line that is no keyword=value, an unknown keyword, an unknown word
//     of options=, a required keyword missing (configuration and modem
//     files; unknown keywords of permissn too);
//   - a systems line with too few fields, a modem file it names that does
//     not exist, a protocol letter this program does not have;
//   - a LOGNAME of permissn that passwd lacks;
//   - systems or passwd (they hold passwords) readable or writable by
//     anyone but their owner;
//   - a -w set-up (an account whose shell runs uucico, or a forced command
//     "uucico -w" in the spool owner's authorized_keys) while inmodem names
//     a line that listens, calls out or has a modem: uucico -w takes only
//     standard input or a direct line.
// Nothing is changed and nothing is logged; the checks never end the
// program, whatever the files hold.
#pragma once

#include <string>
#include <vector>

struct ConfProblem {
  std::string file;  // path
  int line = 0;      // 1 and up; 0 for the file as a whole
  std::string problem;
  std::string hint;
};

// "file:line: problem (hint)", or "file: problem (hint)" for line 0.
std::string formatproblem(const ConfProblem &p);

// Every problem of the configuration whose system file is configpath, in
// the order the files are read.
std::vector<ConfProblem> checkconfiguration(const std::string &configpath);

// Prints every problem on standard output and a closing line ("no
// problems found" or the count) on standard error; the exit status for
// it: 0 when clean, 1 otherwise.
int reportconfiguration(const std::string &configpath);
