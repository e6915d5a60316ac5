// uuqueue: queue files for uucico.
//
//   uuqueue [-u user] [-d] [-g grade] FILE... SYSTEM!DESTINATION
//       copy each FILE to a spool data file and queue an "S" request that
//       sends it to DESTINATION on SYSTEM;
//   uuqueue [-u user] [-d] [-g grade] SYSTEM!REMOTEFILE LOCALDESTINATION
//       queue an "R" request that fetches REMOTEFILE from SYSTEM.
// -d asks the receiving side to create missing directories.  The
// configuration is the one uucico reads (VELKSYSRC).  Prints the work
// file's name; exit status 0, or 1 with a message.
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>
#include <unistd.h>
#include <pwd.h>

#include "queue.h"
#include "support/config.h"
#include "support/files.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"
#include "transfer/xfercmd.h"

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: uuqueue [-u user] [-d] [-g grade] FILE... SYSTEM!DESTINATION\n"
               "       uuqueue [-u user] [-d] [-g grade] SYSTEM!REMOTEFILE LOCALDESTINATION\n");
  return 1;
}

bool splitbang(const std::string &arg, std::string *system, std::string *path) {
  size_t bang = arg.find('!');
  if (bang == std::string::npos || bang == 0 || bang + 1 == arg.size()) return false;
  *system = arg.substr(0, bang);
  *path = arg.substr(bang + 1);
  return true;
}

std::string absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

bool fits(const std::string &what, const std::string &text, size_t limit) {
  if (text.size() <= limit && text.find_first_of(" \t\r\n") == std::string::npos) return true;
  std::fprintf(stderr, "uuqueue: %s \"%s\" is longer than %zu characters or holds blanks\n", what.c_str(),
               text.c_str(), limit);
  return false;
}

std::string defaultuser() {
  if (settings.mailbox) return *settings.mailbox;
  const char *u = getenv("USER");
  if (u && *u) return u;
  struct passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "uucp";
}
}  // namespace

int main(int argc, char **argv) {
  QueueRequest req;
  std::string user;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
    std::string opt = argv[i];
    if (opt == "-d") {
      req.makedirs = true;
    } else if ((opt == "-u" || opt == "-g") && i + 1 < argc) {
      std::string value = argv[++i];
      if (opt == "-u") user = value;
      else if (value.size() == 1 && std::isalnum(static_cast<unsigned char>(value[0]))) req.grade = value[0];
      else return usage();
    } else {
      return usage();
    }
  }
  std::vector<std::string> args(argv + i, argv + argc);
  if (args.size() < 2) return usage();

  if (!loadconfig(0x20)) return 1;
  req.user = user.empty() ? defaultuser() : user;
  if (!fits("user", req.user, XFERUSER_MAX)) return 1;
  std::string system, path;
  bool send = splitbang(args.back(), &system, &path);
  if (send) {
    for (size_t k = 0; k + 1 < args.size(); k++) {
      std::string f = absolute(args[k]);
      if (access(f.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "uuqueue: cannot read %s\n", args[k].c_str());
        return 1;
      }
      if (!fits("file name", f, XFERNAME_MAX)) return 1;
      req.files.push_back(f);
    }
    req.destination = path;
    if (!fits("destination", path, XFERNAME_MAX)) return 1;
  } else if (args.size() == 2 && splitbang(args[0], &system, &path)) {
    req.remotefile = path;
    req.localdest = args[1];
    if (!fits("remote file", path, XFERNAME_MAX) || !fits("destination", req.localdest, XFERNAME_MAX))
      return 1;
  } else {
    return usage();
  }
  req.system = system;
  logstate.debuglevel = 0;  // only failures of the tables are shown
  if (findhost(system.c_str()) == BADHOST) {
    std::fprintf(stderr, "uuqueue: unknown system \"%s\" (not in the systems file)\n", system.c_str());
    return 1;
  }
  if (!settings.spooldir || enterdir(settings.spooldir->c_str()) != 0) {
    std::fprintf(stderr, "uuqueue: cannot enter the spool directory %s\n", settext(settings.spooldir));
    return 1;
  }
  return send ? queuesend(req) : queuereceive(req);
}
