// uux: queue a command to run on a neighbour, as mail and news software
// call it (uuxargs.h has the command line).  One work file carries the
// data files first and the execution file last, through the same queue
// writer as uuqueue (support/queuejob.h).  Exit status: 0 queued, 64
// usage, 65 data that cannot be represented, 66 input unreadable, 68
// unknown system, 75 any temporary local problem, 77 not allowed, 78
// configuration.  Diagnostics go to standard error (an MTA puts them into
// its bounce).
//
// A command for this system itself (no system, or this system's name) is
// queued for the local uuxqt, which runs it under this system's own
// permissions entry (the default commands rmail and rnews; output only
// into the public directory).
//
// The privilege model is uuqueue's (support/privilege.h): set-user-id to
// the spool owner, uux reads the system configuration only, opens local
// files with the caller's rights and queues in the caller's name.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "exec/execute.h"
#include "exec/startxqt.h"
#include "exec/xfile.h"
#include "support/config.h"
#include "support/files.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/privilege.h"
#include "support/queuejob.h"
#include "support/settings.h"
#include "support/toolinfo.h"
#include "uuxargs.h"

#ifndef VELK_CONFIG_FILE
#define VELK_CONFIG_FILE "/usr/local/etc/velkpost/config"
#endif
#ifndef VELK_SBINDIR
#define VELK_SBINDIR "/usr/local/sbin"
#endif

namespace {

const char USAGE[] =
    "usage: uux [options] [-] [system!]program [argument|(argument)|file|<file|>file ...]\n"
    "  -, -p      standard input is the command's input\n"
    "  -r         queue only, start no call\n"
    "  -n / -z    no notification / notification on failure (the default); the last wins\n"
    "  -a ADDR    notifications go to ADDR\n"
    "  -g GRADE   0-9, A-Z, a-z, or a word of the gradewords setting\n"
    "  -j         print the job id\n"
    "  -b         failure notification includes the input\n"
    "  -c / -C    files are sent from their place / copied into the spool (the default)\n"
    "  -s FILE    the status goes back as FILE\n"
    "  -x LEVEL   debug level\n";

int refuse(int status, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int refuse(int status, const char *fmt, ...) {
  std::fputs("uux: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputs("\n", stderr);
  return status;
}

bool samesystem(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The neighbour as the host table spells it (names match in any case).
int neighbour(std::string *system) {
  logstate.debuglevel = 0;
  HostEntry *h = findhost(system->c_str());
  if (h == BADHOST) {
    for (HostEntry &e : hosttable.hosts)
      if (e.status >= HOST_KNOWN && e.name[0] != '*' && samesystem(e.name, *system)) h = &e;
  }
  if (h == BADHOST || h->name[0] == '*') return refuse(UUX_NOHOST, "unknown system \"%s\"", system->c_str());
  *system = h->name;
  return UUX_OK;
}

std::string absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

std::string basename(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// uux -c: the file may be sent from its place (the call reads it later,
// as the spool owner) when uux runs with the caller's own rights (a raised
// uux would let the caller send what only the spool owner may read), the
// name can stand in a work line, and the spool owner can read it.
bool sendable(const std::string &path, const struct stat &st) {
  struct stat spool;
  if (privilege.raised || path.size() > 79 || !xword(path) || stat(settings.spooldir->c_str(), &spool) != 0)
    return false;
  if (st.st_mode & S_IROTH) return true;
  if (st.st_uid == spool.st_uid) return (st.st_mode & S_IRUSR) != 0;
  return st.st_gid == spool.st_gid && (st.st_mode & S_IRGRP) != 0;
}

// A local file to send, opened with the caller's rights; with inplace, sent
// from its place when it can be.
int opensource(const std::string &path, SourceFile *src, bool inplace = false) {
  src->fd = openascaller(absolute(path).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (src->fd < 0)
    return refuse(errno == EACCES || errno == EPERM ? UUX_NOPERM : UUX_NOINPUT, "cannot read %s: %s", path.c_str(),
                  std::strerror(errno));
  struct stat st;
  if (fstat(src->fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(UUX_NOINPUT, "%s is not a regular file", path.c_str());
  fcntl(src->fd, F_SETFL, 0);
  src->mode = 0666;
  src->dest = DestKind::samename;
  if (inplace && sendable(absolute(path), st)) {
    src->inplace = true;
    src->name = absolute(path);
  }
  return UUX_OK;
}

// What the execution file says, with placeholders for the data files:
// file k of the request is data name k once queued.
struct Plan {
  ExecJob job;
  std::vector<int> fileargs;   // per C word: the data file whose name stands there, or -1
  int input = -1;              // data file of standard input
};

std::string maketext(const Plan &plan, const std::vector<std::string> &names, std::string *why = nullptr) {
  ExecJob job = plan.job;
  for (size_t k = 0; k < names.size(); k++) {
    std::string name;  // the name an argument gives the file
    for (size_t w = 0; w < plan.fileargs.size(); w++)
      if (plan.fileargs[w] == static_cast<int>(k)) name = job.command[w];
    job.files.push_back({names[k], name});
    if (static_cast<int>(k) == plan.input) job.input = names[k];
  }
  std::string ignored;
  return writexfile(job, why != nullptr ? why : &ignored);
}

int build(const UuxOptions &o, QueueRequest *req, Plan *plan) {
  std::string node = settext(settings.nodename);
  bool local = samesystem(req->system, node);
  ExecJob &job = plan->job;
  job.user = req->user;
  job.system = node;
  job.requester = o.requester;
  job.notify = o.notify == 'N' ? Notify::never : Notify::failure;
  job.returninput = o.returninput;
  job.statusfile = o.statusfile;
  job.command.push_back(o.program);
  plan->fileargs.push_back(-1);
  if (o.stdinput) {
    SourceFile in;
    in.fd = 0;
    in.mode = 0666;
    in.dest = DestKind::samename;
    plan->input = static_cast<int>(req->files.size());
    req->files.push_back(std::move(in));
  }
  for (const UuxOperand &op : o.operands) {
    bool here = op.system.empty() || samesystem(op.system, node);
    bool there = samesystem(op.system, req->system);
    if (op.kind == UuxOperand::arg) {
      job.command.push_back(op.text);
      plan->fileargs.push_back(-1);
    } else if (op.kind == UuxOperand::output) {
      // A file here comes back to this system: its name as the receiving
      // side of that file will read it, so relative to where uux runs.
      job.output = here && !op.text.empty() && op.text[0] != '~' ? absolute(op.text) : op.text;
      job.outputsystem = here ? node : op.system;
    } else if (!here && !there) {
      return refuse(UUX_USAGE, "%s!%s: files on a third system cannot be used", op.system.c_str(), op.text.c_str());
    } else if (op.kind == UuxOperand::input) {
      if (!here) return refuse(UUX_USAGE, "standard input must be a file of this system");
      if (plan->input >= 0) return refuse(UUX_USAGE, "standard input is given twice");
      SourceFile src;
      if (int s = opensource(op.text, &src, !o.copy && !local)) return s;
      plan->input = static_cast<int>(req->files.size());
      req->files.push_back(std::move(src));
    } else if (there) {
      job.command.push_back(op.text);  // already on the system that runs the command
      plan->fileargs.push_back(-1);
    } else {
      SourceFile src;
      if (int s = opensource(op.text, &src, !o.copy && !local)) return s;
      job.command.push_back(basename(op.text));
      plan->fileargs.push_back(static_cast<int>(req->files.size()));
      req->files.push_back(std::move(src));
    }
  }
  // Every word must survive the trip: check the text with dummy names.
  std::vector<std::string> dummy;
  for (size_t k = 0; k < req->files.size(); k++) dummy.push_back("D.x" + std::to_string(k));
  std::string why;
  if (writexfile(job, &why).empty() || maketext(*plan, dummy, &why).empty())
    return refuse(UUX_DATAERR, "the command cannot be sent: %s", why.empty() ? "a word holds a blank or a control character" : why.c_str());
  SourceFile x;
  x.mode = 0666;
  x.dest = DestKind::execname;
  Plan copy = *plan;
  x.make = [copy](const std::vector<std::string> &names) { return maketext(copy, names); };
  req->files.push_back(std::move(x));
  return UUX_OK;
}

}  // namespace

int main(int argc, char **argv) {
  umask(077);
  resetprivilege();
  privilegedenvironment(VELK_CONFIG_FILE);
  defaultconfig(VELK_CONFIG_FILE);
  if (toolinfo(argc, argv, USAGE)) return 0;
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  UuxOptions o;
  std::string why;
  if (int s = parseuux(argc, argv, &o, &why)) {
    refuse(s, "%s", why.c_str());
    if (s == UUX_USAGE) std::fputs(USAGE, stderr);
    return s;
  }
  if (!loadconfig(0x20)) return refuse(UUX_CONFIG, "the configuration cannot be read");
  if (!settings.spooldir || !settings.nodename) return refuse(UUX_CONFIG, "no spooldir or nodename configured");
  QueueRequest req;
  req.system = o.system;
  // A command for this system is queued for its own uuxqt.
  bool local = req.system.empty() || samesystem(req.system, *settings.nodename);
  if (local) req.system = *settings.nodename;
  else if (int s = neighbour(&req.system)) return s;
  std::string warning;
  req.grade = uuxgrade(o.grade, settext(settings.gradewords), 'A', &warning);
  if (!warning.empty()) std::fprintf(stderr, "uux: %s\n", warning.c_str());
  req.user = callername();
  if (!xword(req.user) || req.user.size() > 19) return refuse(UUX_DATAERR, "user name \"%s\" cannot be sent", req.user.c_str());
  Plan plan;
  if (int s = build(o, &req, &plan)) return s;
  if (enterdir(settings.spooldir->c_str()) != 0)
    return refuse(UUX_TEMPFAIL, "cannot enter the spool directory %s", settings.spooldir->c_str());
  std::string jobid;
  // Here the job is recorded as this system's own, under its own entry.
  auto record = [](const std::string &xpath) { return writecaller(xpath, Caller{*settings.nodename, ""}); };
  if ((local ? queuehere(req, record, &jobid) : queuesend(req, &jobid)) != 0)
    return refuse(UUX_TEMPFAIL, "the job could not be queued; try again later");
  if (o.printjob) std::printf("%s\n", jobid.c_str());
  if (!o.queueonly && local) {
    startexecutor();
  } else if (!o.queueonly) {
    std::string uucico = programdir() + "uucico";
    if (access(uucico.c_str(), X_OK) != 0) uucico = std::string(VELK_SBINDIR) + "/uucico";
    startdetached(uucico, {"-r", "1", "-s", req.system});
  }
  return UUX_OK;
}
