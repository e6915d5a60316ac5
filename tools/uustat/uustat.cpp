// uustat: the state of the queue and of the neighbours.
//
//   uustat [-j|--json] [-s SYSTEM] [-u USER]
//                                    call statistics, host status and recent
//                                    calls of every neighbour, then per
//                                    neighbour a call in progress, its queued
//                                    jobs and its failed jobs (JSON with -j)
//   uustat -m|-q|-a [-s SYSTEM] [-u USER]
//                                    status per neighbour, queue summary,
//                                    every job (-u: that user's jobs only)
//   uustat -k JOB                    cancel a queued or failed job
//   uustat -r JOB                    queue a failed job again
//   uustat -h|--help
//
// The configuration is found as uucico finds it (VELKSYSRC); installed
// set-user-id to the spool owner, uustat follows the privilege model of
// support/privilege.h.  Exit status 0, or 1 with a message.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "control.h"
#include "report.h"
#include "support/config.h"
#include "support/files.h"
#include "support/hostable.h"
#include "support/hostatus.h"
#include "support/logging.h"
#include "support/privilege.h"
#include "support/settings.h"
#include "support/workqueue.h"
#include "support/toolinfo.h"

#ifndef VELK_CONFIG_FILE
#define VELK_CONFIG_FILE "/usr/local/etc/velkpost/config"
#endif

namespace {
const char USAGE[] =
    "usage: uustat [-j|--json] [-s SYSTEM] [-u USER]   statistics, recent calls, calls in progress,\n"
    "                                        queued and failed jobs\n"
    "       uustat -m [-s SYSTEM]            status of each neighbour: last attempt and success,\n"
    "                                        failures in a row, retry time, last failure\n"
    "       uustat -q [-s SYSTEM] [-u USER]  queue summary per neighbour\n"
    "       uustat -a [-s SYSTEM] [-u USER]  every queued and failed job\n"
    "       uustat -k JOB                    cancel a queued or failed job and its spool data\n"
    "       uustat -r JOB                    queue a failed job again (under its own id)\n"
    "       uustat -h|--help\n"
    "Host status: 5 no call yet, 6 talking, 7 call back, 8 dial failed, 9 login failed,\n"
    "12 done, 13 wrong name, 15 wrong time.\n";

struct Options {
  bool json = false;
  char view = 0;  // 'm', 'q', 'a', or 0 for the full report
  std::string system, cancel, requeue, user;
};

// 0 when read, -1 for help, else the exit status.
int scanoptions(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; i++) {
    std::string opt = argv[i];
    if (opt == "-h" || opt == "--help") {
      std::fputs(USAGE, stdout);
      return -1;
    }
    if (opt == "-j" || opt == "--json") {
      o->json = true;
    } else if ((opt == "-m" || opt == "-q" || opt == "-a") && (o->view == 0 || o->view == opt[1])) {
      o->view = opt[1];
    } else if ((opt == "-k" || opt == "-r" || opt == "-s" || opt == "-u") && i + 1 < argc &&
               argv[i + 1][0] != '\0') {
      std::string value = argv[++i];
      (opt == "-k" ? o->cancel : opt == "-r" ? o->requeue : opt == "-s" ? o->system : o->user) = value;
    } else {
      std::fputs(USAGE, stderr);
      return 1;
    }
  }
  int actions = !o->cancel.empty() + !o->requeue.empty();
  if (actions > 1 || (actions == 1 && (o->json || o->view || !o->system.empty() || !o->user.empty())) ||
      (o->json && o->view) || (o->view == 'm' && !o->user.empty())) {
    std::fputs(USAGE, stderr);
    return 1;
  }
  return 0;
}

// uucico.log of the spool, for the record of what -k and -r did.
void openspoollog() {
  int fd = open("uucico.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) givetospoolowner(fd);  // uucico must go on appending to it
  FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "uustat: cannot open uucico.log in the spool directory\n");
    return;
  }
  uselogfile(f);
  logstate.debuglevel = 1;
  logstate.echo = false;
}

int report(const Options &o) {
  time_t now = std::time(nullptr);
  std::vector<HostReport> hosts = gatherreports(now);
  if (!o.system.empty()) {
    HostEntry *h = findhost(o.system.c_str());
    if (h == BADHOST) {
      std::fprintf(stderr, "uustat: unknown system \"%s\"\n", o.system.c_str());
      return 1;
    }
    std::vector<HostReport> one;
    for (HostReport &r : hosts)
      if (r.name == h->name) one.push_back(std::move(r));
    hosts.swap(one);
  }
  if (!o.user.empty()) {  // only this user's jobs
    for (HostReport &r : hosts) {
      std::vector<QueuedLine> q;
      for (QueuedLine &l : r.queued)
        if (l.user == o.user) q.push_back(l);
      r.queued.swap(q);
      std::vector<FailedLine> f;
      for (FailedLine &l : r.failed)
        if (l.user == o.user) f.push_back(l);
      r.failed.swap(f);
    }
  }
  std::string out = o.json           ? renderjson(hosts, hoststatus.statusstart)
                    : o.view == 'm' ? rendermachines(hosts)
                    : o.view == 'q' ? renderqueuesummary(hosts)
                    : o.view == 'a' ? renderjobs(hosts)
                                    : rendertext(hosts, hoststatus.statusstart, now);
  std::fwrite(out.data(), 1, out.size(), stdout);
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
  if (int status = scanoptions(argc, argv, &o); status != 0) return status < 0 ? 0 : status;
  if (!loadconfig(0x20)) return 1;
  logstate.debuglevel = 0;
  if (!settings.spooldir || enterdir(settings.spooldir->c_str()) != 0) {
    std::fprintf(stderr, "uustat: cannot enter the spool directory %s\n", settext(settings.spooldir));
    return 1;
  }
  HostStatus();
  if (!o.cancel.empty() || !o.requeue.empty()) {
    openspoollog();
    return o.cancel.empty() ? requeuejob(o.requeue) : canceljob(o.cancel);
  }
  return report(o);
}
