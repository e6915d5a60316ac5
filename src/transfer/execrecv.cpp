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
  if (!parseecommand(xfer.cmdline, &offer, why)) return false;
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
  if (lstat(xpath.c_str(), &st) == 0 || lstat(callerrecord(xpath).c_str(), &st) == 0) {
    logmsg(0, "rrfile: execution file %s exists already, E command refused for now", xpath.c_str());
    return "EN4";
  }
  return nullptr;
}

bool storeexecution() {
  ExecJob job;
  std::string xpath, why;
  if (!readoffer(&job, &xpath, &why)) {
    logmsg(0, "reof: E command cannot be stored: %s", why.c_str());
    return false;
  }
  std::string text = writexfile(job, &why);
  // Written in the spool under a name the start-up sweep knows, then
  // moved into place: the execution file never exists half written.
  std::string temp = spooltemplate("work");
  int fd = mkstemp(&temp[0]);
  bool ok = fd >= 0;
  if (ok) {
    givetospoolowner(fd);
    // Its data goes to the disk now, so that the flush of the caller's
    // record below commits both files at once; its own flush after that
    // finds little left to do.
    ok = fchmod(fd, 0600) == 0 && writeall(fd, text) &&
         sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                       SYNC_FILE_RANGE_WAIT_AFTER) == 0;
  }
  ok = ok && (dirof(xpath).empty() || makeprivatedirs(dirof(xpath)));
  ok = ok && writecaller(xpath, Caller{currentcall.remotename, currentcall.loginname});
  if (fd >= 0) {
    if (fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
  }
  if (ok && renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, xpath.c_str(), RENAME_NOREPLACE) != 0) {
    unlink(callerrecord(xpath).c_str());
    ok = false;
  }
  if (!ok) {
    logmsg(0, "reof: cannot store execution file %s (%s)", xpath.c_str(), strerror(errno));
    if (fd >= 0) unlink(temp.c_str());
    return false;
  }
  // One sync for both names: the data file's directory (placed without
  // its own sync) and the execution file's.
  syncdirectory(dirof(xpath));
  if (dirof(xfer.localname) != dirof(xpath)) syncdirectory(dirof(xfer.localname));
  currentcall.receivedexec = true;
  logmsg(1, "reof: execution of %s stored as %s", job.command[0].c_str(), xpath.c_str());
  return true;
}
