/*
 * Hands a message to the local mail transfer agent. submitcommand splits the sendmail setting at
 * blanks and tabs and appends the fixed options, the sender and the recipients. submitmail
 * resolves a program name without a slash through the job search path, adds PATH to the
 * environment when it is missing, and runs the command through runprogram with a ten-minute limit.
 * submittext first places the message in an anonymous memory file and passes that descriptor as
 * standard input.
 */
#include "exec/submit.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "exec/commands.h"
#include "support/files.h"
#include "support/settings.h"

std::vector<std::string> submitcommand(const std::string &sender, const std::vector<std::string> &recipients) {
  std::vector<std::string> words;
  // An unset or empty setting falls back to the default program.
  std::string command = settings.sendmail && !settings.sendmail->empty() ? *settings.sendmail : "/usr/sbin/sendmail";
  size_t pos = 0;
  // Runs of blanks and tabs separate words; "/usr/lib/sendmail  -t" gives "/usr/lib/sendmail" and
  // "-t".
  while (pos < command.size()) {
    size_t start = command.find_first_not_of(" \t", pos);
    if (start == std::string::npos) break;
    size_t end = command.find_first_of(" \t", start);
    if (end == std::string::npos) end = command.size();
    words.push_back(command.substr(start, end - start));
    pos = end;
  }
  // "--" ends the options, so a recipient that begins with '-' is read as an address. An empty
  // sender becomes "-f <>".
  words.insert(words.end(), {"-oi", "-f", sender.empty() ? "<>" : sender, "--"});
  words.insert(words.end(), recipients.begin(), recipients.end());
  return words;
}

RunResult submitmail(const std::string &sender, const std::vector<std::string> &recipients, int input,
                     std::vector<std::string> env) {
  RunSpec command;
  command.argv = submitcommand(sender, recipients);
  command.path = command.argv[0];
  // An empty result from the search is reported below as not found, without starting anything.
  if (command.path.find('/') == std::string::npos) command.path = searchpath(command.path, jobpath());
  bool haspath = false;
  // Only an entry that begins exactly with "PATH=" counts as a search path.
  for (const std::string &e : env)
    if (e.compare(0, 5, "PATH=") == 0) haspath = true;
  if (!haspath) env.push_back("PATH=" + jobpath());
  command.env = env;
  command.input = input;
  command.timelimit = 600;
  // The returned result has started left false, and why is set, so callers see a start failure.
  if (command.path.empty()) {
    RunResult r;
    r.why = command.argv[0] + ": not found";
    return r;
  }
  return runprogram(command);
}

RunResult submittext(const std::string &sender, const std::vector<std::string> &recipients,
                     const std::string &message) {
  // MFD_CLOEXEC keeps the descriptor from leaking into unrelated children; it is passed on
  // explicitly as input.
  int fd = memfd_create("message", MFD_CLOEXEC);
  // Writing leaves the offset at the end, so the rewind is needed for the program to read the
  // message from its start.
  if (fd < 0 || !writeall(fd, message) || lseek(fd, 0, SEEK_SET) != 0) {
    if (fd >= 0) close(fd);
    RunResult r;
    r.why = "cannot hold the message";
    return r;
  }
  RunResult r = submitmail(sender, recipients, fd);
  // runprogram has already waited for the program, so the memory file can be closed here.
  close(fd);
  return r;
}
