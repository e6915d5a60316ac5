// What a caller may have run here: the COMMANDS list of the permissions
// entry the caller logged in with (or, when we called, of the system), and
// the checks on the words a job hands to the program.
#pragma once

#include <string>
#include <vector>

struct SecurityEntry;
struct ExecJob;

// The program a job names, if the entry allows it.  program is the C
// line's first word: a simple name that is an entry of the list or the
// last component of an absolute entry, or an absolute entry itself.  The
// path that runs: the absolute entry; for "rmail" and "rnews" the rmail
// and rnews settings; else the name.  A name without "/" is then looked up
// in the jobs' PATH (jobpath()).  True with *path set; false with *why
// ("not permitted", "not found").
bool resolvecommand(const SecurityEntry &entry, const std::string &program, std::string *path,
                    std::string *why);

// The PATH jobs run with: the path setting, or "/usr/local/bin:/usr/bin:/bin".
std::string jobpath();

// The first executable file called name in the directories of path, or "".
std::string searchpath(const std::string &name, const std::string &path);

// Characters a shell would treat specially.  An argument holding one of
// them is refused even though no shell runs the job: the program may hand
// its arguments to one.
bool shellspecial(char c);

// The arguments of a job are acceptable for program (its C line name): no
// argument of rmail begins with "-", and no argument holds a shell
// metacharacter unless the job runs through the shell.  False with *why.
bool argumentsok(const ExecJob &job, std::string *why);
