// The commands that bring a file here or serve the remote: srfile (our R
// request), rfile (the slave reads the remote's next command), rrfile (the
// remote offers a file), rsfile (the remote asks for a file).
//
// A received file is always written under a temporary name, in the spool's
// ".partial" (transfer/partial.h), and moved to its final name by reof.  The
// destination is checked, and the temporary copy created, before the
// answer that lets the data come (transfer/receive.h).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "connect/currentcall.h"
#include "proto/protocol.h"
#include "security/confine.h"
#include "security/reqdir.h"
#include "security/security.h"
#include "support/logging.h"
#include "support/settings.h"
#include "transfer/dcpxfer.h"
#include "transfer/execrecv.h"
#include "transfer/filemode.h"
#include "transfer/partial.h"
#include "transfer/progress.h"
#include "transfer/receive.h"
#include "transfer/spoollimits.h"
#include "transfer/tempfile.h"
#include "transfer/xferreport.h"
#include "transfer/xfercontext.h"
#include "transfer/xferdeps.h"

namespace {

const char *lastcomponent(const char *name) {
  const char *slash = strrchr(name, '/');
  return slash == nullptr ? name : slash + 1;
}

// Sends a refusal of the remote's command; "c" when it went, "s" when the
// line is lost, "t" when it was the maxrefused-th refusal in a row: a
// neighbour whose commands are all refused does not keep the call (and
// the log) going for ever.
// An E command is answered as an S command with "E" in front.
const char *offerreply(const char *reply) {
  static char buf[32];
  snprintf(buf, sizeof buf, "%s", reply);
  if (buf[0] == 'S' && xferctx().xfercmd.verb == 'E') buf[0] = 'E';
  return buf;
}

char refuse(const char *reply) {
  const char *sent = offerreply(reply);
  if (!sendcmd(sent)) return 's';
  // A refused file of the neighbour's (its S, R or E, split into xfercmd)
  // goes in the transfer log; a refused verb or malformed line names no file.
  if (sent[0] == xferctx().xfercmd.verb) reportdenied(sent, false);
  xferctx().refusedrun++;
  if (settings.maxrefused > 0 && xferctx().refusedrun >= settings.maxrefused) {
    logmsg(0, "rfile: %d commands of %s refused in a row, conversation ended", xferctx().refusedrun,
           currentcall.remotename);
    return 't';
  }
  return 'c';
}

const char *pubdir() {
  const SecurityEntry *sec = currentcall.cursecurity;
  return sec != nullptr ? sec->pubdir.c_str() : settext(settings.pubdir);
}

bool isspoolname(const char *name) {
  return (name[0] == 'D' || name[0] == 'X') && name[1] == '.';
}

// A mapped spool name must stay inside the spool directory: relative, no
// "." or ".." component, naming a file and not a directory.
bool insidespool(const char *path) {
  if (path[0] == '\0' || path[0] == '/' || path[strlen(path) - 1] == '/') return false;
  const char *p = path;
  while (*p != '\0') {
    const char *end = strchr(p, '/');
    size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
    p += n;
    if (*p == '/') p++;
  }
  return true;
}

// The directory part of name including its last "/", or "".
std::string dirpart(const char *name) {
  const char *slash = strrchr(name, '/');
  return slash == nullptr ? std::string() : std::string(name, slash - name + 1);
}

// Where a name that no grant confines lies (a local user's own request,
// or the local system's entry): below the root or the working directory,
// links followed.
void unconfined(const char *name, ReceivePlan *plan) {
  std::string normal = normalizepath(name);
  plan->base = normal[0] == '/' ? "/" : "";
  plan->below = normal[0] == '/' ? normal.substr(1) : normal;
  plan->confine = CONFINE_FOLLOW | CONFINE_CREATE;
}

// Why the local destination of our request may not be written, or "": an
// absolute name whose existing directories are reached without links, the
// checks of security/reqdir.h.
std::string requestplace(const char *name) {
  if (name[0] != '/') return "not an absolute name";
  std::string dir = dirpart(name);
  int fd = deepestdir(dir);
  // Any other failure is found again, and told, when the directory is
  // opened for the file.
  if (fd < 0) return errno == ELOOP ? "a symbolic link is on the way" : "";
  std::string why = checkrequestdir(fd, xferctx().reqdir);
  close(fd);
  return why;
}

// Missing directories of a destination are made unless the options ask
// for a failure ("f"); "d" asks for them explicitly and wins.
bool makesdirs(const char *options) { return strchr(options, 'f') == nullptr || strchr(options, 'd') != nullptr; }

}  // namespace

namespace {
// The R command as it goes: with MAXSIZE, the largest file we accept,
// when both sides agreed on sizes and we have a limit.
const char *requestline(uint64_t maxsize, char *buf, size_t size) {
  const CallFeatures &f = currentcall.features;
  if (maxsize == 0 || !sizesagreed(f) ||
      sizedrequest(xferctx().cmdline, maxsize, decimalsizes(f), buf, size, MSGBUF - 1) < 0)
    return xferctx().cmdline;
  return buf;
}

// A request that names the largest file the requester accepts (sizes
// agreed): the file served must not be larger.
bool overrequestlimit(FILE *file, const char *name) {
  uint64_t max = 0;
  struct stat st;
  if (!sizesagreed(currentcall.features) || !requestsize(xferctx().cmdline, &max) ||
      fstat(fileno(file), &st) != 0 || static_cast<uint64_t>(st.st_size) <= max)
    return false;
  logmsg(0, "rsfile: %s has %llu bytes, more than the %llu the remote accepts, refused", name,
         static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(max));
  return true;
}
}  // namespace

char srfile() {
  const XferCommand &cmd = xferctx().xfercmd;
  char dest[LOCALNAME_MAX + 1];
  if (!importpath(dest, cmd.tofile, currentcall.remotename)) {
    ledgerfail("destination cannot be mapped");
    return 'c';
  }
  char mapped[LOCALNAME_MAX + 1];
  snprintf(mapped, sizeof mapped, "%s", dest);
  int applied = dirrule(dest, sizeof dest, cmd.fromfile);
  if (applied < 0) {
    logmsg(0, "srfile: Destination \"%s\" too long for \"%s\", request skipped", mapped,
           cmd.fromfile);
    ledgerfail("destination too long");
    return 'c';
  }
  if (applied > 0)
    logmsg(3, "srfile: Destination \"%s\" is directory, appending filename \"%s\"", mapped,
           lastcomponent(cmd.fromfile));
  snprintf(xferctx().localname, sizeof xferctx().localname, "%s", dest);
  // The destination is made ready before the request goes: a file that
  // could not be stored is not asked for (the line goes to the failed
  // work), and the conversation goes on.  It is reached from "/" without
  // following links, and must be in the directory checked when the
  // request was queued, outside the spool and the configuration.
  std::string refused = requestplace(xferctx().localname);
  if (!refused.empty()) {
    logmsg(0, "srfile: destination %s refused: %s", dest, refused.c_str());
    ledgerfail(("destination " + std::string(dest) + " refused: " + refused).c_str());
    return 'c';
  }
  ReceivePlan plan;
  plan.base = "/";
  plan.below = normalizepath(xferctx().localname).substr(1);
  plan.confine = makesdirs(cmd.options) ? static_cast<unsigned>(CONFINE_CREATE) : 0u;
  plan.filemode = deliverymode(-1);
  plan.maxsize = spoollimits().maxfilesize;
  plan.shown = dirpart(xferctx().localname);
  // The copy itself is made only once "RY" says data will come.
  plan.checkspace = true;
  ReceiveCheck check = checkreceive(plan);
  if (check == ReceiveCheck::nospace) {
    // Not now: the request is not sent and goes with a later call.
    logmsg(0, "srfile: the file system of %s is below its free-space reserve: job %s stays queued", dest,
           ledgerjob().c_str());
    ledgerkeep();
    return 'c';
  }
  if (check == ReceiveCheck::ok) {
    // Checked again on the directory opened (levels made on the way).
    refused = checkrequestdir(xferctx().target.dirfd, xferctx().reqdir);
    if (!refused.empty()) {
      discardreceived();
      logmsg(0, "srfile: destination %s refused: %s", dest, refused.c_str());
      ledgerfail(("destination " + std::string(dest) + " refused: " + refused).c_str());
      return 'c';
    }
  }
  if (check != ReceiveCheck::ok) {
    logmsg(0, "srfile: cannot create %s", dest);
    logmsg(1, "srfile: %s: %s", dest, checktext(check));
    REPORTERR(dest);
    std::string reason = std::string("cannot create ") + dest + ": " + checktext(check);
    ledgerfail(reason.c_str());
    return 'c';
  }
  logmsg(0, "Receiving \"%s\" as \"%s\" (%s)", cmd.fromfile, cmd.tofile, dest);
  char sized[MSGBUF];
  if (!sendcmd(requestline(plan.maxsize, sized, sizeof sized)) || !getcmd(xferctx().sendbuf)) return 's';
  const char *reply = xferctx().sendbuf;
  if (reply[0] == 'R' && reply[1] == 'N' && reply[2] == '9' && (reply[3] < '0' || reply[3] > '9')) {
    // Too many transfers at the far end now: asked again on a later call.
    logmsg(0, "srfile: %s is refused for now: job %s stays queued for a later call", cmd.fromfile,
           ledgerjob().c_str());
    discardreceived();
    ledgerkeep();
    return 'c';
  }
  if (reply[0] == 'R' && reply[1] == 'N') {
    logmsg(0, "srfile: Remote host denied access to file %s, reason %s", cmd.fromfile,
           reply[2] != '\0' ? reply + 2 : "unknown");
    reportdenied(reply, true);
    discardreceived();
    ledgerfail(reply);
    return 'c';
  }
  if (reply[0] != 'R' || reply[1] != 'Y') {
    logmsg(0, "Invalid response from remote: %s", reply);
    return 't';
  }
  // "RY" may carry the served file's mode, used as an S command's would be,
  // and its size, the progress total.
  xferctx().target.mode = deliverymode(replymode(reply));
  uint64_t total = 0;
  if (replysize(reply, &total)) xferctx().announced = total;
  check = makecopy();
  if (check != ReceiveCheck::ok) {
    logmsg(0, "srfile: cannot create %s: %s", dest, checktext(check));
    REPORTERR(dest);
    discardreceived();
    return 't';
  }
  return 'p';
}

namespace {
// The refusal of a command's verb: an S or R command is refused for good,
// anything else is a verb we do not take.
const char *verbrefusal(char verb) {
  return verb == 'S' ? "SN2" : verb == 'R' ? "RN2" : verb == 'E' ? "EN2" : "XN";
}

// The E command is taken from a peer that agreed on it.
bool execoffered() { return (currentcall.features.mask & FEATURE_EXEC) != 0; }
}  // namespace

void dropallwhole() {
  int partialfd = open(PARTIAL_DIR, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (partialfd < 0) return;  // none yet: nothing made for it
  int n = dropwholerecords(partialfd, currentcall.remotename);
  close(partialfd);
  if (n > 0)
    logmsg(1, "rfile: %d record(s) of files received whole from %s dropped: it has offered all it "
              "sends", n, currentcall.remotename);
}

char rfile() {
  int got = getcmd(xferctx().cmdline);
  if (got == 0) return 's';
  // Any message shows that the sender read our answer to its last file.
  dropwholerecord();
  if (got == CMD_TOOLONG) {
    // Already read to its end and discarded: refuse it and go on.
    logmsg(0, "rfile: command longer than %d characters refused", MSGBUF - 1);
    return refuse(verbrefusal(xferctx().cmdline[0]));
  }
  if ((xferctx().cmdline[0] & 0x7f) == 'H') {
    dropallwhole();
    return 'r';
  }
  logmsg(3, "rfile: command \"%s\"", xferctx().cmdline);
  SplitResult split = splitxfercmd(xferctx().cmdline, &xferctx().xfercmd);
  progressjob("");  // the neighbour's command: no job of ours
  xferctx().filestart = xfernow();
  xferctx().filebytes = 0;
  xferctx().announced = 0;
  xferctx().restartfrom = 0;
  curproto.filepkt();
  char verb = xferctx().xfercmd.verb;
  if (split == SplitResult::toolong && (verb == 'S' || verb == 'R' || (verb == 'E' && execoffered()))) {
    logmsg(0, "rfile: over-long field in command \"%s\", rejected", xferctx().cmdline);
    return refuse(verbrefusal(verb));
  }
  if (verb == 'R') return 'n';
  if (verb == 'S' || (verb == 'E' && execoffered())) return 'o';
  logmsg(0, "rheader: Unsupported verb \"%c\" rejected", verb);
  return refuse("XN");
}

namespace {

// The destination of an S command from the remote, into `expanded` (the
// remote's name after expansion and the directory rule), xferctx().localname
// and the plan for receiving it.  Returns 0, or the refusal to send.
const char *rrdestination(bool spool, char *expanded, size_t size, ReceivePlan *plan) {
  const XferCommand &cmd = xferctx().xfercmd;
  if (spool && strchr(cmd.tofile, '/') != nullptr) {
    logmsg(0, "rrfile: spool file name \"%s\" refused", cmd.tofile);
    return "SN2";
  }
  snprintf(expanded, size, "%s", cmd.tofile);
  if (expand_path(expanded, spool ? "." : pubdir(), pubdir(), nullptr) == nullptr && !spool) {
    logmsg(0, "rrfile: destination \"%s\" cannot be expanded, refused", cmd.tofile);
    return "SN2";
  }
  logmsg(3, "rrfile: destination \"%s\"", expanded);
  char named[LOCALNAME_MAX + 1];
  snprintf(named, sizeof named, "%s", expanded);
  int applied = dirrule(expanded, size, cmd.fromfile);
  if (applied < 0) {
    logmsg(0, "rrfile: destination \"%s\" too long, refused", expanded);
    return "SN2";
  }
  if (applied > 0)
    logmsg(3, "rrfile: destination is directory \"%s\", adding \"%s\"", named,
           lastcomponent(cmd.fromfile));
  if (spool && strchr(expanded, '/') != nullptr) {
    logmsg(0, "rrfile: spool file name \"%s\" refused", expanded);
    return "SN2";
  }
  if (!importpath(xferctx().localname, expanded, currentcall.remotename)) return "SN2";
  if (spool && !insidespool(xferctx().localname)) {
    logmsg(0, "rrfile: spool file name \"%s\" maps outside the spool (%s), refused", expanded,
           xferctx().localname);
    return "SN2";
  }
  if (spool) {
    // Spool files are written in the working directory and moved into the
    // spool when complete; they are ours alone.
    plan->below = xferctx().localname;
    plan->confine = CONFINE_CREATE;
    plan->dirmode = SPOOL_DIR_MODE;
    plan->filemode = SPOOL_FILE_MODE;
    plan->spooltemp = true;
    // Received spool files never meet ours: a name that is taken, by a
    // file of our own queue or an earlier one of the remote's, is refused.
    plan->noreplace = true;
    return nullptr;
  }
  GrantedPath granted;
  if (ValidateFile(xferctx().localname, WRITE, &granted) == 0) return "SN2";
  if (granted.base.empty()) {
    unconfined(granted.name.c_str(), plan);
  } else {
    plan->base = granted.base;
    plan->below = granted.below;
  }
  // Missing directories inside the grant are made unless the sender asked
  // for a failure.
  plan->confine = (plan->confine & CONFINE_FOLLOW) | (makesdirs(cmd.options) ? static_cast<unsigned>(CONFINE_CREATE) : 0u);
  plan->dirmode = DELIVERED_DIR_MODE;
  plan->filemode = deliverymode(commandmode(xferctx().cmdline));
  plan->shown = dirpart(xferctx().localname);
  return nullptr;
}

// The refusal of a destination that cannot be stored: a link leads out of
// the grant (not permitted), anything else cannot be done now.  A peer
// that agreed on sizes is told "SN6" when the room is missing (too large
// for now); others know only "SN4".
const char *refusalfor(ReceiveCheck check) {
  if (check == ReceiveCheck::link) return "SN2";
  if (check == ReceiveCheck::nospace && sizesagreed(currentcall.features)) return "SN6";
  return "SN4";
}

}  // namespace

namespace {

// The command was received whole in an earlier call whose line dropped
// before the sender could read our "CY" (transfer/partial.h): the record
// goes, and the sender is told "SN8".
bool receivedwhole() {
  if (!wholerecordable()) return false;
  int partialfd = openpartialdir();
  if (partialfd < 0) return false;
  bool found = takewhole(partialfd, currentcall.remotename, xferctx().cmdline);
  close(partialfd);
  if (found)
    logmsg(0, "rrfile: %s was received whole in an earlier call, answered %cN8", xferctx().xfercmd.tofile,
           xferctx().xfercmd.verb);
  return found;
}

// Opens the copy for the S command: the one kept from an earlier call
// when the peer can restart and one is kept (*held its bytes), a new one
// otherwise.
ReceiveCheck openorresume(const ReceivePlan &plan, uint64_t *held) {
  *held = 0;
  if (!restartable()) return openreceive(plan);
  ReceiveCheck c = checkreceive(plan);
  if (c == ReceiveCheck::ok && !resumereceive(xferctx().announced, held)) c = makecopy();
  if (c != ReceiveCheck::ok) discardreceived();
  return c;
}

}  // namespace

char rrfile() {
  const XferCommand &cmd = xferctx().xfercmd;
  if (receivedwhole()) {
    xferctx().refusedrun = 0;
    return sendcmd(offerreply("SN8")) ? 'c' : 's';
  }
  if (cmd.verb == 'E')
    if (const char *refusal = execrefusal()) return refuse(refusal);
  bool spool = isspoolname(cmd.tofile);
  char expanded[LOCALNAME_MAX + 1];
  ReceivePlan plan;
  if (const char *refusal = rrdestination(spool, expanded, sizeof expanded, &plan))
    return refuse(refusal);
  SpoolLimits limits = spoollimits();
  uint64_t size = 0;
  bool announced = commandsize(xferctx().cmdline, &size);
  if (announced) xferctx().announced = size;
  if (limits.maxfilesize != 0 && announced && size > limits.maxfilesize) {
    logmsg(0, "rrfile: %s announced with %llu bytes, more than the %llu allowed, refused",
           expanded, static_cast<unsigned long long>(size),
           static_cast<unsigned long long>(limits.maxfilesize));
    return refuse("SN7");
  }
  plan.maxsize = limits.maxfilesize;
  plan.checkspace = true;
  if (announced) plan.announced = size;
  uint64_t held = 0;
  ReceiveCheck check = openorresume(plan, &held);
  if (check == ReceiveCheck::notemp) {
    logmsg(0, "rrfile: cannot open file %s (%s).", expanded, xferctx().localname);
    REPORTERR(xferctx().localname);
    return refuse("SN4");
  }
  if (check == ReceiveCheck::nobuffer) {
    logmsg(0, "rrfile: cannot buffer file %s (%s).", expanded, xferctx().localname);
    REPORTERR(xferctx().localname);
    sendcmd(offerreply("SN4"));
    return 't';
  }
  if (check == ReceiveCheck::exists) {
    logmsg(0, "rrfile: spool file %s (%s) exists already, refused", expanded, xferctx().localname);
    return refuse("SN4");
  }
  if (check != ReceiveCheck::ok) {
    logmsg(0, "rrfile: destination %s (%s) refused: %s", expanded, xferctx().localname,
           checktext(check));
    return refuse(refusalfor(check));
  }
  logmsg(0, "Receiving \"%s\" as \"%s\" (%s)", cmd.fromfile, expanded, xferctx().localname);
  if (spool) logmsg(2, "Using temp name %s", xferctx().tempname);
  char yes[32] = "SY";
  if (restartable()) {
    // A peer that can restart is told where the data goes on from.
    snprintf(yes, sizeof yes, "SY 0x%llx", static_cast<unsigned long long>(held));
    xferctx().filebytes = static_cast<uint32_t>(held);
    xferctx().restartfrom = held;
    if (held > 0)
      logmsg(0, "rrfile: %s goes on from byte %llu of the copy kept from an earlier call",
             expanded, static_cast<unsigned long long>(held));
  }
  xferctx().refusedrun = 0;
  return sendcmd(offerreply(yes)) ? 'p' : 's';
}

namespace {

// Opens the file a remote asked for, through the granting directory
// without following links, as a stream; none with errno set.
FILE *openserved(const char *source, const GrantedPath &granted) {
  int fd;
  if (granted.base.empty()) {
    ReceivePlan where;
    unconfined(source, &where);
    fd = openfilebeneath(where.base.c_str(), where.below.c_str(), CONFINE_FOLLOW);
  } else {
    fd = openfilebeneath(granted.base.c_str(), granted.below.c_str(), 0);
  }
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "rb");
  if (f == nullptr) close(fd);
  return f;
}

}  // namespace

char rsfile() {
  const XferCommand &cmd = xferctx().xfercmd;
  char expanded[LOCALNAME_MAX + 1];
  snprintf(expanded, sizeof expanded, "%s", cmd.fromfile);
  if (expand_path(expanded, pubdir(), pubdir(), nullptr) == nullptr) {
    logmsg(0, "rsfile: source \"%s\" cannot be expanded, refused", cmd.fromfile);
    return refuse("RN2");
  }
  char source[LOCALNAME_MAX + 1];
  if (!importpath(source, expanded, currentcall.remotename)) return refuse("RN2");
  logmsg(3, "rsfile: input \"%s\", source \"%s\", host \"%s\"", cmd.fromfile, expanded, source);
  size_t n = strlen(expanded);
  if ((n > 0 && expanded[n - 1] == '/') || isdirectory(source)) {
    logmsg(3, "rsfile: source is directory \"%s\", rejecting", source);
    return refuse("RN2");
  }
  GrantedPath granted;
  if (ValidateFile(source, READ, &granted) == 0) return refuse("RN2");
  logmsg(3, "Opening %s (%s) for sending.", cmd.fromfile, source);
  xferctx().xferfile = openserved(source, granted);
  if (xferctx().xferfile == nullptr) {
    if (errno == ELOOP)
      logmsg(0, "rsfile: %s (%s) is reached through a symbolic link, refused", cmd.fromfile,
             source);
    else
      logmsg(0, "rsfile: Cannot open file %s (%s).", cmd.fromfile, source);
    REPORTERR(source);
    return refuse("RN2");
  }
  if (overrequestlimit(xferctx().xferfile, cmd.fromfile)) {
    fclose(xferctx().xferfile);
    xferctx().xferfile = nullptr;
    return refuse("RN6");
  }
  xferctx().receiving = false;
  snprintf(xferctx().sendname, sizeof xferctx().sendname, "%s", source);
  if (setvbuf(xferctx().xferfile, nullptr, _IOFBF, static_cast<size_t>(settings.transferbuffer)) != 0) {
    logmsg(0, "rsfile: Cannot buffer file %s (%s).", cmd.fromfile, source);
    sendcmd("RN2");
    REPORTERR(source);
    fclose(xferctx().xferfile);
    xferctx().xferfile = nullptr;
    return 't';
  }
  // "RY" and the file's mode: a receiver that knows the word gives its
  // copy the same bits, others read only the first two characters.
  struct stat st;
  char reply[48] = "RY";
  if (fstat(fileno(xferctx().xferfile), &st) == 0) {
    formatreply(reply, sizeof reply, st.st_mode);
    // A requester that agreed on sizes learns the file's size: its
    // progress total.
    if (sizesagreed(currentcall.features) && S_ISREG(st.st_mode)) {
      char number[24];
      formatsize(number, sizeof number, static_cast<uint64_t>(st.st_size),
                 decimalsizes(currentcall.features));
      snprintf(reply + strlen(reply), sizeof reply - strlen(reply), " %s", number);
    }
  }
  xferctx().refusedrun = 0;
  if (!sendcmd(reply)) return 's';
  logmsg(0, "Sending \"%s\" (%s) as \"%s\"", cmd.fromfile, source, cmd.tofile);
  xferctx().sendlen = static_cast<int16_t>(bufill(xferctx().sendbuf));
  if (xferctx().sendlen < 0) return 't';
  return xferctx().sendlen == 0 ? 'i' : 'h';
}
