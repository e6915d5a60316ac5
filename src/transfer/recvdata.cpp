// Storing a received file: the data packets (rdata, bufwrite), the end of
// the file (reof), and the directory rule for its final name (dirrule).

#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>

#include "connect/currentcall.h"
#include "exec/execute.h"
#include "proto/protocol.h"
#include "transfer/xferdeps.h"
#include "support/logging.h"
#include "transfer/dcpxfer.h"
#include "transfer/execrecv.h"
#include "transfer/partial.h"
#include "transfer/receive.h"
#include "transfer/tempfile.h"
#include "transfer/jobnotice.h"
#include "transfer/xfercontext.h"
#include "transfer/xferreport.h"

namespace {
// An execution file gets the record of who sent it before it takes its
// name (exec/execute.h): its permissions are checked against that caller
// when it runs, after the call.  0, or 1 when the record cannot be written.
bool execfile() {
  const char *to = xferctx().xfercmd.tofile;
  return xferctx().usetemp && to[0] == 'X' && to[1] == '.';
}

int recordcaller() {
  if (!execfile()) return 0;
  if (!writecaller(xferctx().localname, Caller{currentcall.remotename, currentcall.loginname})) return 1;
  currentcall.receivedexec = true;
  return 0;
}


// The sender will send the whole file again (a damaged copy was answered
// "R"): empty the file and count from 0.  "p" to go on, "t" when the file
// cannot be emptied.
char restartfile() {
  logmsg(0, "rdata: Remote system resends the file, starting over");
  if (fflush(xferctx().xferfile) != 0 || ftruncate(fileno(xferctx().xferfile), 0) != 0) {
    REPORTERR(xferctx().tempname);
    return 't';
  }
  rewind(xferctx().xferfile);
  xferctx().filebytes = 0;
  xferctx().restartfrom = 0;
  xferctx().target.toolarge = false;
  xferctx().target.nospace = false;
  xferctx().target.spacecheckat = 0;
  curproto.filepkt();
  return 'p';
}

// A file we asked for arrived but was not kept: crossing the free-space
// reserve is "not now" (the request stays queued for a later call);
// anything else is for good (the failed work).
void refusedrequest(bool nospace, bool toolarge) {
  if (nospace) {
    logmsg(0, "reof: %s did not fit above the free-space reserve: job %s stays queued",
           xferctx().localname, ledgerjob().c_str());
    ledgerkeep();
  } else {
    ledgerfail(toolarge ? "CN: larger than maxfilesize" : "CN: could not be stored");
  }
}

// A file offered by the remote is in place: until its next message shows
// that it read "CY", an offer of the same command again is answered
// "SN8" (transfer/partial.h).
void notewhole() {
  if (!wholerecordable()) return;
  int partialfd = openpartialdir();
  std::string name;
  if (partialfd >= 0 && recordwhole(partialfd, currentcall.remotename, xferctx().cmdline, &name))
    xferctx().wholerecord = name;
  else
    logmsg(0, "reof: cannot record %s as received whole (%s)", xferctx().localname, strerror(errno));
  if (partialfd >= 0) close(partialfd);
}

}  // namespace

char rdata() {
  int16_t len = 0;
  int result = curproto.getpkt(xferctx().recvbuf, &len);
  if (result == -2) return restartfile();
  if (result != 0) return 's';
  if (len == 0) return 'q';
  if (len < 0 || len > XFERBUF) {
    logmsg(0, "rdata: Bad packet length %d", len);
    return 't';
  }
  // A file past the size limit, or one that would cross the free-space
  // reserve, is read to its end and not kept.
  if (overlimit(static_cast<uint64_t>(len)) || overreserve(static_cast<uint64_t>(len))) {
    xferctx().filebytes += static_cast<uint32_t>(len);
    return 'p';
  }
  if (bufwrite(xferctx().recvbuf, len) < len) {
    logmsg(0, "rdata: Error writing data to file.");
    return 't';
  }
  return 'p';
}

int bufwrite(const char *buffer, int length) {
  size_t written = fwrite(buffer, 1, static_cast<size_t>(length), xferctx().xferfile);
  xferctx().filebytes += static_cast<uint32_t>(written);
  if (written < static_cast<size_t>(length)) {
    REPORTERR("bufwrite");
    clearerr(xferctx().xferfile);
  }
  return static_cast<int>(written);
}

char reof() {
  const char *reply = "CY";
  bool xqt = execfile();
  bool nospace = xferctx().target.nospace, toolarge = xferctx().target.toolarge;
  // Why a file is not kept, in plain words beside the old line.
  const char *why = toolarge ? "it is larger than this system takes"
                    : nospace ? "it would take the file system below its free-space reserve"
                              : "";
  if (toolarge || nospace) {
    reply = "CN";
  } else {
    // The data reaches the disk before "CY": a sender deletes its copy then.
    int placed = recordcaller();
    // The data file of an E command is made durable with its execution
    // file: their data flushed together before either takes its name,
    // then one sync of their directories after both are in place.
    StagedExecution staged;
    if (xferctx().xfercmd.verb == 'E') {
      xferctx().target.latesync = true;
      if (placed == 0 && !stageexecution(&staged)) placed = 3;
    }
    if (placed == 0) placed = placereceived();
    if (placed != 0) dropexecution(&staged);
    if (placed == 0 && xferctx().xfercmd.verb == 'E' && !storeexecution(&staged)) {
      // The data file alone would wait for a job that never comes, and
      // would stand in the way of the same command offered again.
      unlink(xferctx().localname);
      placed = 3;
    }
    if (placed != 0) {
      reply = "CN";
      why = placed == 2 ? "it could not take its name" : placed == 3 ? "its job could not be stored"
                                                                     : "it could not be stored";
      if (placed == 2) logmsg(0, "reof: Unable to rename %s to %s", xferctx().tempname, xferctx().localname);
      REPORTERR(placed == 2 ? xferctx().localname : xferctx().tempname);
    }
  }
  // A file we asked for with a line of our own work file: the line leaves
  // the work file on disk before "CY" tells the remote the file is ours.
  if (reply[1] == 'Y' && xferctx().masterrole == 1) ledgerretire(workfile);
  if (reply[1] == 'Y' && xferctx().masterrole == 0) notewhole();
  bool sent = sendcmd(reply) != 0;
  if (reply[1] == 'N') {
    // The copy goes; the conversation goes on with the next command.
    logmsg(0, "reof: Deleting corrupted file %s (not damaged: refused after its data, as %s; the "
           "sender was told CN)", xferctx().tempname, why);
    discardreceived();
    if (xqt) unlink(callerrecord(xferctx().localname).c_str());
    reportrefused(false, xferctx().xfercmd.tofile, xferctx().localname);
    if (xferctx().masterrole == 1) refusedrequest(nospace, toolarge);
    return sent ? 'c' : 's';
  }
  if (!sent) return 's';
  currentcall.callstats.filesrecv += 1;
  currentcall.callstats.bytesrecv += static_cast<int32_t>(xferctx().filebytes - xferctx().restartfrom);
  reportreceived(xferctx().xfercmd.tofile, xferctx().localname);
  // A user here the sender asked us to tell (uucp -n).
  if (xferctx().masterrole == 0 && xferctx().xfercmd.verb == 'S' && !xferctx().target.spoolfile)
    queuearrival(xferctx().cmdline, currentcall.remotename, xferctx().localname);
  return 'c';
}

int dirrule(char *dest, size_t size, const char *fromfile) {
  size_t n = strlen(dest);
  bool endslash = n > 0 && dest[n - 1] == '/';
  if (!endslash && !isdirectory(dest)) return 0;
  const char *slash = strrchr(fromfile, '/');
  const char *component = slash == nullptr ? fromfile : slash + 1;
  size_t need = n + (endslash ? 0 : 1) + strlen(component);
  if (need >= size) return -1;
  if (!endslash) dest[n++] = '/';
  memcpy(dest + n, component, strlen(component) + 1);
  return 1;
}
