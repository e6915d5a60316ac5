/*
 * Decides which program a remote execution request may run and checks its arguments.
 * resolvecommand matches the requested name against the host's permitted commands. It swaps in the
 * configured rmail and rnews programs for those bare names and looks other bare names up along the
 * job path. A relative path with a '/' is refused. argumentsok then rejects rmail arguments
 * starting with '-' and, for jobs not run through a shell, any argument holding a shell
 * metacharacter.
 */
#include "exec/commands.h"

#include <unistd.h>

#include <cstring>

#include "exec/xfile.h"
#include "security/security.h"
#include "support/settings.h"

namespace {
std::string lastcomponent(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

std::string jobpath() {
  if (settings.path && !settings.path->empty()) return *settings.path;
  return "/usr/local/bin:/usr/bin:/bin";
}

std::string searchpath(const std::string &name, const std::string &path) {
  size_t pos = 0;
  // '<=' lets the last segment be read even after a trailing colon; '/bin:/usr/bin' tries
  // /bin/NAME, then /usr/bin/NAME, and the first executable wins.
  while (pos <= path.size()) {
    size_t colon = path.find(':', pos);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(pos, colon - pos);
    pos = colon + 1;
    if (dir.empty() || dir[0] != '/') continue;  // never the working directory
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool resolvecommand(const SecurityEntry &entry, const std::string &program, std::string *path,
                    std::string *why) {
  const std::string *match = nullptr;
  for (const std::string &allowed : entry.commands) {
    bool absolute = !allowed.empty() && allowed[0] == '/';
    // An exact match counts unless the entry is relative and the request holds '/'; an absolute
    // entry also matches a bare request by its last component, so '/usr/bin/rmail' permits
    // 'rmail'.
    if (allowed == program && (absolute || program.find('/') == std::string::npos)) match = &allowed;
    else if (absolute && program.find('/') == std::string::npos && lastcomponent(allowed) == program)
      match = &allowed;
    if (match) break;
  }
  if (match == nullptr) {
    *why = "not permitted";
    return false;
  }
  std::string run = *match;
  if (run[0] != '/') {
    if (run == "rmail" && settings.rmail && !settings.rmail->empty()) run = *settings.rmail;
    if (run == "rnews" && settings.rnews && !settings.rnews->empty()) run = *settings.rnews;
  }
  if (run.find('/') == std::string::npos) {
    std::string found = searchpath(run, jobpath());
    if (found.empty()) {
      *why = "not found in " + jobpath();
      return false;
    }
    run = found;
  } else if (run[0] != '/') {
    *why = "configured as a relative path: " + run;
    return false;
  }
  *path = run;
  return true;
}

// The '\0' test is needed because strchr also finds the terminator.
bool shellspecial(char c) { return std::strchr(";&|<>`$\\\"'*?[](){}^\n\r", c) != nullptr && c != '\0'; }

bool argumentsok(const ExecJob &job, std::string *why) {
  const std::string &program = lastcomponent(job.command[0]);
  for (size_t k = 1; k < job.command.size(); k++) {
    const std::string &arg = job.command[k];
    if (program == "rmail" && !arg.empty() && arg[0] == '-') {
      *why = "an argument of rmail begins with \"-\": " + arg;
      return false;
    }
    if (job.shell) continue;
    for (char c : arg)
      if (shellspecial(c)) {
        *why = "an argument holds a shell metacharacter: " + arg;
        return false;
      }
  }
  return true;
}
