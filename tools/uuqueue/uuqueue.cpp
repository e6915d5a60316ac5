// uuqueue: queue files for uucico.
//
//   uuqueue [-u user] [-d|-f] [-g grade] FILE... SYSTEM!DESTINATION
//       copy each FILE to a spool data file and queue an "S" request that
//       sends it to DESTINATION on SYSTEM;
//   uuqueue [-u user] [-d|-f] [-g grade] SYSTEM!REMOTEFILE LOCALDESTINATION
//       queue an "R" request that fetches REMOTEFILE from SYSTEM into
//       LOCALDESTINATION (a file, or a directory: an existing one or a name
//       ending in "/"), which the caller must be allowed to write.
// -d asks the receiving side to create missing directories (it does so
// anyway unless told otherwise); -f asks it to refuse a file whose
// directory is missing (for a request, the local directory must then
// exist when the request is queued); -g sets the
// grade (0-9, A-Z, a-z; 0 first, z last; the default A suits mail, bulk
// such as news takes a lower grade).  Prints the job id; exit status 0, or
// 1 with a message.
//
// The privilege model (support/privilege.h): set-user-id to the spool
// owner, uuqueue reads the configured system configuration only, opens the
// files to send and checks the destination of a request with the caller's
// rights, and queues in the caller's name (-u is then refused).
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "security/queuecheck.h"
#include "support/queuejob.h"
#include "support/config.h"
#include "support/files.h"
#include "support/hostable.h"
#include "support/jobname.h"
#include "support/logging.h"
#include "support/privilege.h"
#include "support/settings.h"
#include "support/workqueue.h"
#include "support/toolinfo.h"
#include "transfer/xfercmd.h"

#ifndef VELK_CONFIG_FILE
#define VELK_CONFIG_FILE "/usr/local/etc/velkpost/config"
#endif

namespace {
const char USAGE[] =
    "usage: uuqueue [-u user] [-d|-f] [-g grade] FILE... SYSTEM!DESTINATION\n"
    "       uuqueue [-u user] [-d|-f] [-g grade] SYSTEM!REMOTEFILE LOCALDESTINATION\n"
    "  -u user   the requesting user (not when run set-user-id)\n"
    "  -d        the receiving side creates missing directories\n"
    "  -f        the receiving side refuses a file whose directory is missing\n"
    "  -g grade  0-9, A-Z, a-z (0 is sent first, z last; default A)\n"
    "Prints the job id of the queued work.\n";

int usage() {
  std::fputs(USAGE, stderr);
  return 1;
}

bool splitbang(const std::string &arg, std::string *system, std::string *path) {
  size_t bang = arg.find('!');
  if (bang == std::string::npos || bang == 0 || bang + 1 == arg.size()) return false;
  *system = arg.substr(0, bang);
  *path = arg.substr(bang + 1);
  return true;
}

// The job belongs to the account that queued it.
std::string defaultuser() {
  std::string me = callername();
  if (!me.empty() || privilege.raised) return me;
  const char *u = getenv("USER");
  return u && *u ? u : "";
}

struct Options {
  std::string user;
  bool makedirs = false;
  bool faildirs = false;
  char grade = 'A';
  std::vector<std::string> args;
};

// 0 when the options were read, else the exit status.
int scanoptions(int argc, char **argv, Options *o) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
    std::string opt = argv[i];
    if (opt == "--") {
      i++;
      break;
    }
    if (opt == "-h" || opt == "--help") {
      std::fputs(USAGE, stdout);
      return -1;
    }
    if (opt == "-d") {
      o->makedirs = true;
    } else if (opt == "-f") {
      o->faildirs = true;
    } else if ((opt == "-u" || opt == "-g") && i + 1 < argc) {
      std::string value = argv[++i];
      if (opt == "-u") {
        o->user = value;
      } else if (value.size() == 1 && validgrade(value[0])) {
        o->grade = value[0];
      } else {
        return queuerefuse("grade \"%s\" is not one of 0-9, A-Z, a-z", value.c_str());
      }
    } else {
      return usage();
    }
  }
  o->args.assign(argv + i, argv + argc);
  if (o->args.size() < 2) return usage();
  if (o->makedirs && o->faildirs) return queuerefuse("-d and -f ask for opposite things; give one of them");
  if (!o->user.empty() && privilege.raised)
    return queuerefuse("-u is not allowed when uuqueue runs with the spool owner's rights");
  return 0;
}

int prepare(const Options &o, QueueRequest *req) {
  req->makedirs = o.makedirs;
  req->faildirs = o.faildirs;
  req->grade = o.grade;
  req->user = o.user.empty() ? defaultuser() : o.user;
  if (!queuewordfits("user", req->user, XFERUSER_MAX)) return 1;
  std::string system, path;
  if (splitbang(o.args.back(), &system, &path)) {
    if (!queuewordfits("system", system, 64) || hostspelling(&system) != 0) return 1;
    req->system = system;
    if (!queuewordfits("destination", path, XFERNAME_MAX)) return 1;
    req->destination = path;
    for (size_t k = 0; k + 1 < o.args.size(); k++) {
      req->files.emplace_back();
      if (opensource(o.args[k], &req->files.back()) != 0) return 1;
    }
    return 0;
  }
  if (o.args.size() != 2 || !splitbang(o.args[0], &system, &path)) return usage();
  if (!queuewordfits("system", system, 64) || hostspelling(&system) != 0) return 1;
  req->system = system;
  if (!queuewordfits("remote file", path, XFERNAME_MAX)) return 1;
  if (path.back() == '/') return queuerefuse("remote file \"%s\" names no file", path.c_str());
  req->remotefile = path;
  return checkdestination(o.args[1], path, system, o.faildirs, &req->localdest, &req->dirword);
}
}  // namespace

int main(int argc, char **argv) {
  umask(077);
  if (toolinfo(argc, argv, USAGE)) return 0;
  resetprivilege();
  privilegedenvironment(VELK_CONFIG_FILE);
  defaultconfig(VELK_CONFIG_FILE);
  Options o;
  if (int status = scanoptions(argc, argv, &o); status != 0) return status < 0 ? 0 : status;
  if (!loadconfig(0x20)) return 1;
  QueueRequest req;
  if (int status = prepare(o, &req); status != 0) return status;
  if (!settings.spooldir || enterdir(settings.spooldir->c_str()) != 0)
    return queuerefuse("cannot enter the spool directory %s", settext(settings.spooldir));
  std::string jobid;
  int status = req.files.empty() ? queuereceive(req, &jobid) : queuesend(req, &jobid);
  if (status == 0) std::printf("%s\n", jobid.c_str());
  return status;
}
