#include "transfer/execrecv.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "connect/currentcall.h"
#include "exec/execute.h"
#include "exec/xfile.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/spooltemp.h"
#include "support/workqueue.h"
#include "transfer/ecommand.h"
#include "transfer/xfercontext.h"
#include "transfer/xferdeps.h"

namespace {

// The offer's job and the stored path of its execution file.
bool readoffer(ExecJob *job, std::string *xpath, std::string *why) {
  EOffer offer;
  if (!parseecommand(xferctx().cmdline, &offer, why)) return false;
  if (!xspoolname(offer.cmd.tofile)) {
    *why = std::string("the data file is no spool data file: ") + offer.cmd.tofile;
    return false;
  }
  *job = ecommandjob(offer, currentcall.remotename);
  if (writexfile(*job, why).empty()) return false;
  char path[LOCALNAME_MAX + 1];
  std::string xname = ecommandxname(offer.cmd.tofile);
  if (!importpath(path, xname.c_str(), currentcall.remotename)) {
    *why = "no local name for " + xname;
    return false;
  }
  *xpath = path;
  return true;
}

std::string dirof(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

const char *execrefusal() {
  ExecJob job;
  std::string xpath, why;
  if (!readoffer(&job, &xpath, &why)) {
    logmsg(0, "rrfile: E command refused: %s", why.c_str());
    return "EN2";
  }
  Caller caller{currentcall.remotename, currentcall.loginname};
  // The entry the caller logged in with is the one in force for the call.
  if (!jobpermitted(job, caller, currentcall.cursecurity, &why)) {
    logmsg(0, "rrfile: execution of %s refused for %s (login %s): %s", job.command[0].c_str(),
           caller.system.c_str(), caller.login.empty() ? "-" : caller.login.c_str(), why.c_str());
    return "EN2";
  }
  struct stat st;
  // A caller's record with no execution file is what a run killed while
  // storing a job leaves (the record is written first, and nothing else
  // stores jobs from this neighbour while its call holds the lock): it
  // goes, and the name is free.
  std::string who = callerrecord(xpath);
  if (lstat(xpath.c_str(), &st) != 0 && errno == ENOENT && lstat(who.c_str(), &st) == 0 &&
      unlink(who.c_str()) == 0)
    logmsg(1, "rrfile: removed %s, left without its execution file", who.c_str());
  if (lstat(xpath.c_str(), &st) == 0 || lstat(who.c_str(), &st) == 0) {
    logmsg(0, "rrfile: execution file %s exists already, E command refused for now", xpath.c_str());
    return "EN4";
  }
  return nullptr;
}

bool stageexecution(StagedExecution *staged) {
  ExecJob job;
  std::string why;
  if (!readoffer(&job, &staged->xpath, &why)) {
    logmsg(0, "reof: E command cannot be stored: %s", why.c_str());
    return false;
  }
  staged->program = job.command[0];
  std::string text = writexfile(job, &why);
  // Written in the spool under a name the start-up sweep knows, then
  // moved into place: the execution file never exists half written.
  staged->temp = spooltemplate("work");
  staged->fd = mkstemp(&staged->temp[0]);
  bool ok = staged->fd >= 0 && xferctx().xferfile != nullptr && fflush(xferctx().xferfile) == 0;
  if (ok) {
    givetospoolowner(staged->fd);
    ok = fchmod(staged->fd, 0600) == 0 && writeall(staged->fd, text);
  }
  ok = ok && (dirof(staged->xpath).empty() || makeprivatedirs(dirof(staged->xpath)));
  ok = ok && writecaller(staged->xpath, Caller{currentcall.remotename, currentcall.loginname}, false);
  // The data file, the job and the caller's record reach the disk
  // together: their writing is started, then one sync of the spool's file
  // system waits for all of them (a sync per file costs a flush of the
  // disk each, and those were most of the time an E command took here).
  if (ok) {
    sync_file_range(fileno(xferctx().xferfile), 0, 0, SYNC_FILE_RANGE_WRITE);
    sync_file_range(staged->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ok = syncfs(staged->fd) == 0;
    if (!ok) unlink(callerrecord(staged->xpath).c_str());
  }
  if (!ok) {
    logmsg(0, "reof: cannot store execution file %s (%s)", staged->xpath.c_str(), strerror(errno));
    if (staged->fd >= 0) {
      close(staged->fd);
      unlink(staged->temp.c_str());
    }
    staged->fd = -1;
    return false;
  }
  return true;
}

void dropexecution(StagedExecution *staged) {
  if (staged->fd < 0) return;
  close(staged->fd);
  staged->fd = -1;
  unlink(staged->temp.c_str());
  unlink(callerrecord(staged->xpath).c_str());
}

bool storeexecution(StagedExecution *staged) {
  const std::string &xpath = staged->xpath;
  int fd = staged->fd;
  staged->fd = -1;
  bool ok = renameat2(AT_FDCWD, staged->temp.c_str(), AT_FDCWD, xpath.c_str(), RENAME_NOREPLACE) == 0;
  // One sync for both names: the data file's (placed without a sync of
  // its directory) and the execution file's.
  if (ok && syncfs(fd) != 0) {
    unlink(xpath.c_str());
    ok = false;
  }
  close(fd);
  if (!ok) {
    logmsg(0, "reof: cannot store execution file %s (%s)", xpath.c_str(), strerror(errno));
    unlink(staged->temp.c_str());
    unlink(callerrecord(xpath).c_str());
    return false;
  }
  currentcall.receivedexec = true;
  logmsg(1, "reof: execution of %s stored as %s", staged->program.c_str(), xpath.c_str());
  return true;
}
