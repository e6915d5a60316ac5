// uucp: copy files to or from a neighbour, in the familiar form.
//
//   uucp [-r] [-j] [-m] [-nUSER] [-gGRADE] [-C|-c] [-d|-f] SOURCE... DEST
//
// A name is "system!path" on a neighbour, or a path here.  Local paths
// may start with "~/" (the public directory) or "~user/" (that user's
// home directory); on a neighbour both are left for it to expand.  Either
// every SOURCE is here and DEST on one neighbour (the files are copied
// into the spool at once and sent as one job), or DEST is here and every
// SOURCE on the same neighbour (one request job per file).  Copies
// between two neighbours, or within this system, are refused.
//
//   -r        queue only: do not start uucico (it is started for the
//             neighbour otherwise, in the background)
//   -j        print the job id of each job queued
//   -m        mail the user who queued the job when each file has been
//             copied or has failed for good (transfer/jobnotice.h)
//   -nUSER    ask the neighbour to tell USER that a file arrived
//   -gGRADE   the job's grade (0-9, A-Z, a-z; default A)
//   -C, -c    files are always copied into the spool when queued: -C is
//             that, -c is accepted for scripts written for other systems
//   -d, -f    the receiving side makes missing directories (the default)
//             or refuses a file whose directory is missing
//
// Everything is queued through the one writer of work (support/queuejob.h)
// with the checks of security/queuecheck.h: files are read and local
// destinations checked with the caller's rights, and the job belongs to
// the caller's account.  uucp may be installed set-user-id to the spool
// owner as uuqueue is (support/privilege.h).  Exit status 0, or 1 with a
// message when something was refused or could not be queued.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exec/startxqt.h"
#include "security/queuecheck.h"
#include "support/config.h"
#include "support/files.h"
#include "support/getopt.h"
#include "support/jobname.h"
#include "support/logging.h"
#include "support/privilege.h"
#include "support/queuejob.h"
#include "support/settings.h"
#include "support/toolinfo.h"
#include "transfer/jobnotice.h"
#include "transfer/xfercmd.h"

#ifndef VELK_CONFIG_FILE
#define VELK_CONFIG_FILE "/usr/local/etc/velkpost/config"
#endif
#ifndef VELK_SBINDIR
#define VELK_SBINDIR "/usr/local/sbin"
#endif

namespace {
const char USAGE[] =
    "usage: uucp [-r] [-j] [-m] [-nUSER] [-gGRADE] [-C|-c] [-d|-f] SOURCE... DEST\n"
    "  names: system!path on a neighbour, or a local path; ~/ is the public\n"
    "  directory, ~user/ that user's home directory\n"
    "  -r        queue only, do not start uucico\n"
    "  -j        print the job id\n"
    "  -m        mail me when each file has been copied or has failed\n"
    "  -nUSER    have USER on the receiving system told of the file\n"
    "  -gGRADE   grade 0-9, A-Z, a-z (default A)\n"
    "  -C, -c    copy the files into the spool (always done)\n"
    "  -d, -f    make missing directories (default), or fail without them\n";

int usage() {
  std::fputs(USAGE, stderr);
  return 1;
}

struct Options {
  bool queueonly = false, printjob = false, mail = false;
  bool copy = false, nocopy = false, makedirs = false, faildirs = false;
  std::string notify;
  char grade = 'A';
  std::vector<std::string> args;
};

// A name of the command line: on a neighbour (system set) or here.
struct Place {
  std::string system;  // "" : this system
  std::string path;
};

int scanoptions(int argc, char **argv, Options *o) {
  int c;
  while ((c = velk::getopt(argc, argv, "rjmn:g:Ccdf")) != -1) {
    const char *v = velk::getoptstate.optarg;
    switch (c) {
      case 'r': o->queueonly = true; break;
      case 'j': o->printjob = true; break;
      case 'm': o->mail = true; break;
      case 'C': o->copy = true; break;
      case 'c': o->nocopy = true; break;
      case 'd': o->makedirs = true; break;
      case 'f': o->faildirs = true; break;
      case 'n':
        // The word travels after the mode of the S command, where a
        // number would be read as the file's size.
        if (!noticerecipient(v) || !isalpha(static_cast<unsigned char>(v[0])) || std::strlen(v) > XFERUSER_MAX)
          return queuerefuse("-n \"%s\": a user name starts with a letter and holds letters, digits, \".\", "
                             "\"_\" and \"-\" only (at most %d)", v, XFERUSER_MAX);
        o->notify = v;
        break;
      case 'g':
        if (std::strlen(v) != 1 || !validgrade(v[0]))
          return queuerefuse("grade \"%s\" is not one of 0-9, A-Z, a-z", v);
        o->grade = v[0];
        break;
      default:
        return usage();
    }
  }
  o->args.assign(argv + velk::getoptstate.optind, argv + argc);
  if (o->args.size() < 2) return usage();
  if (o->copy && o->nocopy) return queuerefuse("-C and -c ask for opposite things; give one of them");
  if (o->makedirs && o->faildirs) return queuerefuse("-d and -f ask for opposite things; give one of them");
  return 0;
}

// A local path made absolute (before uucp enters the spool), "~/rest"
// and "~user/rest" expanded.
int expandlocal(const std::string &arg, std::string *path) {
  *path = absolutepath(arg);
  if (arg.empty() || arg[0] != '~') return path->empty() ? queuerefuse("cannot read the current directory") : 0;
  size_t slash = arg.find('/');
  std::string user = arg.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string rest = slash == std::string::npos ? "" : arg.substr(slash);
  if (user.empty()) {
    if (!settings.pubdir || settings.pubdir->empty())
      return queuerefuse("%s: no public directory is configured (pubdir)", arg.c_str());
    *path = *settings.pubdir + rest;
    return 0;
  }
  struct passwd *pw = getpwnam(user.c_str());
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/')
    return queuerefuse("%s: no user \"%s\" with a home directory", arg.c_str(), user.c_str());
  *path = std::string(pw->pw_dir) + rest;
  return 0;
}

// Splits a name into its system and path; this system's own name counts
// as here.
int place(const std::string &arg, Place *p) {
  size_t bang = arg.find('!');
  if (bang == std::string::npos) return expandlocal(arg, &p->path);
  std::string system = arg.substr(0, bang);
  std::string path = arg.substr(bang + 1);
  if (system.empty() || path.empty()) return queuerefuse("\"%s\" names no system or no file", arg.c_str());
  if (path.find('!') != std::string::npos)
    return queuerefuse("\"%s\": copies through several systems are not supported", arg.c_str());
  if (strcasecmp(system.c_str(), settext(settings.nodename)) == 0) return expandlocal(path, &p->path);
  if (!queuewordfits("system", system, 64) || hostspelling(&system) != 0) return 1;
  p->system = system;
  p->path = path;
  return 0;
}

void common(const Options &o, const std::string &user, QueueRequest *req) {
  req->user = user;
  req->grade = o.grade;
  req->makedirs = o.makedirs;
  req->faildirs = o.faildirs;
  req->mailrequester = o.mail;
}

// Files here to a neighbour: one job.
int queuesends(const Options &o, const std::string &user, const std::vector<Place> &sources, const Place &dest,
               std::vector<std::string> *jobs) {
  QueueRequest req;
  common(o, user, &req);
  req.system = dest.system;
  req.notify = o.notify;
  req.destination = dest.path;
  // Several files go into a directory of that name.
  if (sources.size() > 1 && req.destination.back() != '/') req.destination += '/';
  if (!queuewordfits("destination", req.destination, XFERNAME_MAX)) return 1;
  for (const Place &s : sources) {
    req.files.emplace_back();
    if (opensource(s.path, &req.files.back()) != 0) return 1;
  }
  std::string jobid;
  if (queuesend(req, &jobid) != 0) return 1;
  jobs->push_back(jobid);
  return 0;
}

// Files of a neighbour to here: one request job each.
int queuerequests(const Options &o, const std::string &user, const std::vector<Place> &sources,
                  const Place &dest, std::vector<std::string> *jobs) {
  if (!o.notify.empty()) return queuerefuse("-n is for files sent to a neighbour");
  std::string destpath = dest.path;
  if (sources.size() > 1 && destpath.back() != '/') destpath += '/';
  std::vector<QueueRequest> reqs;
  for (const Place &s : sources) {
    QueueRequest req;
    common(o, user, &req);
    req.system = s.system;
    if (!queuewordfits("remote file", s.path, XFERNAME_MAX)) return 1;
    if (s.path.back() == '/') return queuerefuse("remote file \"%s\" names no file", s.path.c_str());
    req.remotefile = s.path;
    if (checkdestination(destpath, s.path, s.system, o.faildirs, &req.localdest, &req.dirword) != 0) return 1;
    reqs.push_back(req);
  }
  // Every request was checked before the first is queued.
  for (const QueueRequest &req : reqs) {
    std::string jobid;
    if (queuereceive(req, &jobid) != 0) return 1;
    jobs->push_back(jobid);
  }
  return 0;
}

int classify(const Options &o, std::vector<Place> *sources, Place *dest) {
  for (size_t k = 0; k < o.args.size(); k++) {
    Place p;
    if (int s = place(o.args[k], &p)) return s;
    if (k + 1 == o.args.size()) *dest = p;
    else sources->push_back(p);
  }
  bool anyremote = false, anylocal = false;
  for (const Place &s : *sources) (s.system.empty() ? anylocal : anyremote) = true;
  if (anyremote && anylocal) return queuerefuse("the files to copy are partly here and partly on a neighbour");
  if (anyremote) {
    if (!dest->system.empty()) return queuerefuse("copies between two neighbours are not supported");
    for (const Place &s : *sources)
      if (strcasecmp(s.system.c_str(), sources->front().system.c_str()) != 0)
        return queuerefuse("the files to fetch are on different neighbours; give one uucp for each");
  } else if (dest->system.empty()) {
    return queuerefuse("every name is on this system: nothing to queue (use cp)");
  }
  return 0;
}
}  // namespace

int main(int argc, char **argv) {
  umask(077);
  if (toolinfo(argc, argv, USAGE)) return 0;
  resetprivilege();
  privilegedenvironment(VELK_CONFIG_FILE);
  defaultconfig(VELK_CONFIG_FILE);
  Options o;
  if (int s = scanoptions(argc, argv, &o)) return s;
  if (!loadconfig(0x20)) return 1;
  logstate.debuglevel = 0;  // only failures of the tables are shown
  std::string user = callername();
  if (!queuewordfits("user", user, XFERUSER_MAX)) return 1;
  std::vector<Place> sources;
  Place dest;
  if (int s = classify(o, &sources, &dest)) return s;
  std::string system = dest.system.empty() ? sources.front().system : dest.system;
  if (!settings.spooldir || enterdir(settings.spooldir->c_str()) != 0)
    return queuerefuse("cannot enter the spool directory %s", settext(settings.spooldir));
  std::vector<std::string> jobs;
  int status = dest.system.empty() ? queuerequests(o, user, sources, dest, &jobs)
                                   : queuesends(o, user, sources, dest, &jobs);
  if (o.printjob)
    for (const std::string &j : jobs) std::printf("%s\n", j.c_str());
  if (!jobs.empty() && !o.queueonly) {
    std::fflush(stdout);
    std::string uucico = programdir() + "../sbin/uucico";
    if (access(uucico.c_str(), X_OK) != 0) uucico = programdir() + "uucico";
    if (access(uucico.c_str(), X_OK) != 0) uucico = std::string(VELK_SBINDIR) + "/uucico";
    startdetached(uucico, {"-r", "1", "-s", system});
  }
  return status;
}
