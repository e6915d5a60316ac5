// Sending: the master takes its work-file lines one by one, offers local
// files with S commands, and finishes each file sent (also files sent at
// the remote's request).

#include <sys/stat.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>

#include "connect/currentcall.h"
#include "transfer/xferdeps.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"
#include "transfer/dcpxfer.h"
#include "transfer/execsend.h"
#include "transfer/filemode.h"
#include "transfer/xfercontext.h"
#include "transfer/progress.h"
#include "transfer/xferreport.h"

namespace {

// Characters of an unsendable line kept for the failed-work file.
constexpr size_t WORKLINE_KEEP = 3800;

// The next work-file line into *line without its line end (at most
// WORKLINE_KEEP characters kept); *length is its whole length.  False at
// the end of the file.
bool readworkline(std::string *line, size_t *length) {
  line->clear();
  *length = 0;
  int c = fgetc(workfile);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = fgetc(workfile)) {
    if (*length < WORKLINE_KEEP) line->push_back(static_cast<char>(c));
    ++*length;
  }
  if (!line->empty() && line->back() == '\r' && *length == line->size()) {
    line->pop_back();
    --*length;
  }
  return true;
}

bool blankline(const std::string &line) {
  return line.find_first_not_of(" \t\r\v\f") == std::string::npos;
}

// The work file has been read to its end.
char endofwork() {
  bool kept = ledgerfinish(workfilename, workfile);
  fclose(workfile);
  workfile = nullptr;
  if (kept) worktaken(workfilename);
  return 'd';
}

// A line the other side could not take as a command: skipped and kept
// in the failed-work file.  "c".
char unsendable(size_t length) {
  if (length > static_cast<size_t>(CMDLINE_MAX)) {
    logmsg(0, "newrequest: line of more than %d characters in %s skipped", CMDLINE_MAX,
           workfilename);
  } else {
    logmsg(0, "newrequest: line of %zu characters in %s is longer than a command may be (%d), "
              "skipped", length, workfilename, MSGBUF - 1);
  }
  ledgerfail("line longer than a command may be");
  return 'c';
}

}  // namespace

char newrequest() {
  if (xferctx().xferfile != nullptr) return 't';
  logmsg(3, "newrequest: looking in work file...");
  std::string line;
  size_t length = 0;
  if (!readworkline(&line, &length)) return endofwork();
  ledgertake(workfilename, line);
  xferctx().cmdline[0] = '\0';
  // Every side reads a command of up to MSGBUF - 1 characters.
  if (length > static_cast<size_t>(MSGBUF - 1)) return unsendable(length);
  memcpy(xferctx().cmdline, line.c_str(), line.size() + 1);
  // A request of ours records the directory checked when it was queued;
  // the word stays here, the command goes as it always did.
  xferctx().reqdir = RequestDir();
  if (xferctx().cmdline[0] == 'R' && !striprequestdir(xferctx().cmdline, &xferctx().reqdir)) {
    logmsg(0, "newrequest: unreadable directory word in \"%s\", line skipped", xferctx().cmdline);
    ledgerfail("unreadable directory word");
    return 'c';
  }
  SplitResult split = splitxfercmd(xferctx().cmdline, &xferctx().xfercmd);
  if (split == SplitResult::toolong) {
    logmsg(0, "newrequest: over-long field in \"%s\", line skipped", xferctx().cmdline);
    ledgerfail("over-long field");
    return 'c';
  }
  // The job's id in the log, so that its lines can be found (uulog -j).
  const XferCommand &c = xferctx().xfercmd;
  if (c.verb == 'S' || c.verb == 'R') {
    std::string job = ledgerjob();
    logmsg(1, "newrequest: job %s of %s: %s %s %s %s", job.c_str(), c.user, c.verb == 'S' ? "send" : "fetch",
           c.fromfile, c.verb == 'S' ? "to" : "into", c.tofile);
    progressjob(job);
  }
  xferctx().filebytes = 0;
  xferctx().announced = 0;
  xferctx().restartfrom = 0;
  xferctx().filestart = xfernow();
  xferctx().eoffer = false;
  xferctx().replypending = false;
  xferctx().exspool[0] = '\0';
  curproto.filepkt();
  switch (xferctx().xfercmd.verb) {
    case 'R':
      return 'g';
    case 'S':
      takeexecution();
      return 'f';
    default:
      break;
  }
  if (blankline(line)) {
    ledgerdone();
    return 'c';
  }
  logmsg(0, "newrequest: unknown verb in \"%s\", line skipped", xferctx().cmdline);
  ledgerfail("unknown verb");
  return 'c';
}

namespace {
// SN4 (cannot create the file now), SN6 (no room now) and SN9 (too many
// transfers now) may pass, and so may EN4, EN6 and EN9; every other
// refusal is for good.
bool temporaryrefusal(const char *reply) {
  return (reply[0] == 'S' || reply[0] == 'E') && reply[1] == 'N' && reply[2] != '\0' &&
         strchr("469", reply[2]) && (reply[3] < '0' || reply[3] > '9');
}
// The size of the file just opened for sending (0 when not a regular
// file).
uint64_t openedsize() {
  struct stat st;
  if (fstat(fileno(xferctx().xferfile), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// A file larger than the remote said it may create (-U) is never offered:
// the job fails as it would on "SN7", without the round trip.
bool overpeerlimit(uint64_t filesize) {
  uint64_t limit = currentcall.features.peerlimit;
  if (limit == 0 || filesize <= limit) return false;
  logmsg(0, "ssfile: %s has %llu bytes, more than the %llu %s takes: not offered",
         xferctx().xfercmd.tofile, static_cast<unsigned long long>(filesize),
         static_cast<unsigned long long>(limit), currentcall.remotename);
  return true;
}

// "SY" may say where the data goes on from (restart): the receiver holds
// that many bytes from an earlier call.  Seeks there; false (logged) when
// the place cannot be taken up, since the receiver would append to what
// it holds.
bool restartat(const char *words, uint64_t filesize) {
  while (*words == ' ') words++;
  uint64_t offset = 0;
  if (*words == '\0' || !sizeword(words, &offset) || offset == 0) return true;
  if (!restartagreed(currentcall.features) || offset > filesize ||
      fseeko(xferctx().xferfile, static_cast<off_t>(offset), SEEK_SET) != 0) {
    logmsg(0, "ssfile: cannot go on from byte %llu of %s (%llu bytes), as the remote asks",
           static_cast<unsigned long long>(offset), xferctx().sendname,
           static_cast<unsigned long long>(filesize));
    return false;
  }
  logmsg(0, "ssfile: %s goes on from byte %llu (received in an earlier call)", xferctx().xfercmd.tofile,
         static_cast<unsigned long long>(offset));
  xferctx().filebytes = static_cast<uint32_t>(offset);
  xferctx().restartfrom = offset;
  return true;
}

// The S command as it goes: with the file's size when both sides agreed
// on sizes (and the line has room for it), the work-file line otherwise.
const char *offerline(uint64_t filesize, char *buf, size_t size) {
  const CallFeatures &f = currentcall.features;
  if (!sizesagreed(f)) return xferctx().cmdline;
  if (sizedcommand(xferctx().cmdline, filesize, decimalsizes(f), buf, size, MSGBUF - 1) < 0) {
    logmsg(2, "ssfile: \"%s\" goes without its size", xferctx().cmdline);
    return xferctx().cmdline;
  }
  return buf;
}

}  // namespace

namespace {

// The file offered with the current line is delivered.  The line leaves
// the work file on disk before its data goes: a kill in between leaves a
// data file no line names, never a line without its data.
void retiresent() {
  const XferCommand &cmd = xferctx().xfercmd;
  char mapped[LOCALNAME_MAX + 1];
  bool spooled = importpath(mapped, cmd.spoolfile, currentcall.remotename) &&
                 cmd.spoolfile[0] != '\0' && strcmp(cmd.spoolfile, "D.0") != 0;
  if (ledgerretire(workfile) && spooled) {
    remove(mapped);
    logmsg(4, "seof: Deleted file %s (%s)", cmd.spoolfile, mapped);
    if (xferctx().eoffer) dropexecution();
  } else if (spooled) {
    logmsg(0, "seof: Data file %s (%s) kept: its line stays queued", cmd.spoolfile, mapped);
  }
}

}  // namespace

char ssfile() {
  const XferCommand &cmd = xferctx().xfercmd;
  const char *name = strcmp(cmd.spoolfile, "D.0") != 0 ? cmd.spoolfile : cmd.fromfile;
  char path[LOCALNAME_MAX + 1] = "";
  // A line without a source, or one that cannot be mapped, names no file.
  bool mapped = name[0] != '\0' && importpath(path, name, currentcall.remotename);
  logmsg(3, "Opening %s (%s) for sending.", name, path);
  xferctx().xferfile = mapped ? fopen(path, "rb") : nullptr;
  if (xferctx().xferfile == nullptr) {
    std::string reason = std::string("cannot open ") + (path[0] ? path : name) + ": " +
                         (mapped ? strerror(errno) : "no local name");
    logmsg(0, "ssfile: Cannot open file %s (%s).", name, path);
    REPORTERR(path);
    ledgerfail(reason.c_str());
    return 'c';
  }
  xferctx().receiving = false;
  snprintf(xferctx().sendname, sizeof xferctx().sendname, "%s", path);
  if (setvbuf(xferctx().xferfile, nullptr, _IOFBF, static_cast<size_t>(settings.transferbuffer)) != 0) {
    logmsg(0, "ssfile: Cannot buffer file %s (%s).", name, path);
    REPORTERR(path);
    fclose(xferctx().xferfile);
    xferctx().xferfile = nullptr;
    return 't';
  }
  uint64_t filesize = openedsize();
  if (overpeerlimit(filesize)) {
    fclose(xferctx().xferfile);
    xferctx().xferfile = nullptr;
    ledgerfail("larger than the remote system takes");
    return 'c';
  }
  logmsg(0, "Sending \"%s\" (%s) as \"%s\"", cmd.fromfile, path, cmd.tofile);
  char sized[MSGBUF];
  std::string eline;
  if (xferctx().eoffer) {
    eline = execofferline(filesize);
    if (eline.empty()) {
      // Checked when the lines were taken: only a data file changed since
      // gets here.  The job waits for a later call.
      logmsg(0, "ssfile: %s cannot go as an E command: job %s stays queued", cmd.spoolfile,
             ledgerjob().c_str());
      fclose(xferctx().xferfile);
      xferctx().xferfile = nullptr;
      ledgerkeep();
      return 'c';
    }
  }
  const char *line = xferctx().eoffer ? eline.c_str() : offerline(filesize, sized, sizeof sized);
  xferctx().offersize = filesize;
  if (curproto.pollmsg != nullptr) {
    // The data follows the offer at once; the reply is read on the way.
    if (!sendcmd(line)) return 's';
    xferctx().replypending = true;
    xferctx().sendlen = static_cast<int16_t>(bufill(xferctx().sendbuf));
    if (xferctx().sendlen < 0) return 't';
    return xferctx().sendlen == 0 ? 'i' : 'h';
  }
  if (!sendcmd(line) || !getcmd(xferctx().sendbuf)) return 's';
  char next = takeoffer(xferctx().sendbuf, false);
  if (next != 'h') return next;
  xferctx().sendlen = static_cast<int16_t>(bufill(xferctx().sendbuf));
  if (xferctx().sendlen < 0) return 't';
  return xferctx().sendlen == 0 ? 'i' : 'h';
}

char takeoffer(const char *reply, bool datagone) {
  const XferCommand &cmd = xferctx().xfercmd;
  xferctx().replypending = false;
  // An E command is answered as an S command, with "E" in front.
  char verb = xferctx().eoffer ? 'E' : 'S';
  if (reply[0] == verb && reply[1] == 'Y') {
    if (datagone) {
      // Every byte went already; the receiver keeps those from where it
      // said it goes on.
      uint64_t offset = 0;
      const char *words = reply + 2;
      while (*words == ' ') words++;
      if (*words != '\0' && sizeword(words, &offset) && offset <= xferctx().offersize &&
          restartagreed(currentcall.features))
        xferctx().restartfrom = offset;
      return 'h';
    }
    return restartat(reply + 2, xferctx().offersize) ? 'h' : 't';
  }
  if (reply[0] == verb && reply[1] == 'N' && reply[2] == '8' && (reply[3] < '0' || reply[3] > '9') &&
      restartagreed(currentcall.features)) {
    // Received whole in an earlier call that dropped before its "CY"
    // could reach us: delivered.  (From a peer that did not agree on
    // restart, SN8 is a refusal for good, as it always was.)
    if (xferctx().xferfile != nullptr) fclose(xferctx().xferfile);
    xferctx().xferfile = nullptr;
    logmsg(0, "ssfile: %s was received whole in an earlier call (%s): delivered", cmd.tofile, reply);
    retiresent();
    return 'c';
  }
  if (reply[0] == verb && reply[1] == 'N') {
    logmsg(0, "ssfile: Remote host rejected file %s, reason %s", cmd.tofile,
           reply[2] != '\0' ? reply + 2 : "unknown");
    reportdenied(reply, true);
    if (xferctx().xferfile != nullptr) fclose(xferctx().xferfile);
    xferctx().xferfile = nullptr;
    if (temporaryrefusal(reply)) {
      logmsg(0, "ssfile: %s is refused for now: job %s stays queued for a later call",
             cmd.tofile, ledgerjob().c_str());
      ledgerkeep();
    } else {
      ledgerfail(reply);
    }
    return 'c';
  }
  logmsg(0, "Invalid response from remote: %s", reply);
  return 't';
}

int bufill(char *buffer) {
  if (xferctx().filebytes == xferctx().restartfrom) {
    // The first block sent: the protocol may announce the size of what
    // it will carry (the rest of the file, on a restart).
    struct stat st;
    sendsize = fstat(fileno(xferctx().xferfile), &st) == 0 && S_ISREG(st.st_mode)
                   ? static_cast<int64_t>(st.st_size) - static_cast<int64_t>(xferctx().restartfrom)
                   : -1;
  }
  size_t block = blocksize;
  if (block == 0 || block > XFERBUF) block = XFERBUF;
  size_t got = fread(buffer, 1, block, xferctx().xferfile);
  xferctx().filebytes += static_cast<uint32_t>(got);
  if (got < block && ferror(xferctx().xferfile)) {
    REPORTERR("bufill");
    clearerr(xferctx().xferfile);
    return -1;
  }
  return static_cast<int>(got);
}

namespace {

// The remote asked for the whole file again.
char resend() {
  logmsg(0, "Remote system asks that the file be resent");
  rewind(xferctx().xferfile);
  xferctx().filebytes = 0;
  xferctx().restartfrom = 0;
  xferctx().sendlen = static_cast<int16_t>(bufill(xferctx().sendbuf));
  if (xferctx().sendlen < 0) return 't';
  curproto.filepkt();
  return xferctx().sendlen > 0 ? 'h' : 'i';
}

}  // namespace

char seof(int16_t role) {
  int result = curproto.eofpkt();
  if (result == -2) return resend();
  fclose(xferctx().xferfile);
  xferctx().xferfile = nullptr;
  if (result == -1) return 't';
  if (result != 0) return 's';
  if (xferctx().replypending) {
    // Every byte went ahead of the reply to the offer.
    if (!getcmd(xferctx().sendbuf)) return 's';
    char next = takeoffer(xferctx().sendbuf, true);
    if (next != 'h') return next;
  }
  if (!getcmd(xferctx().sendbuf)) return 's';
  const char *reply = xferctx().sendbuf;
  if (reply[0] != 'C' || (reply[1] != 'Y' && reply[1] != 'N')) {
    logmsg(0, "Invalid response from remote: %s", reply);
    return 't';
  }
  bool stored = reply[1] == 'Y';
  if (!stored) logmsg(0, "seof: Host was unable to save file after transmission");
  const XferCommand &cmd = xferctx().xfercmd;
  char mapped[LOCALNAME_MAX + 1];
  if (role == 1) {
    bool named = importpath(mapped, cmd.spoolfile, currentcall.remotename);
    bool spooled = named && cmd.spoolfile[0] != '\0' && strcmp(cmd.spoolfile, "D.0") != 0;
    if (stored) {
      retiresent();
    } else {
      // Our copy is the only one: it stays, and the job is kept.
      if (spooled) logmsg(0, "seof: Data file %s (%s) kept", cmd.spoolfile, mapped);
      ledgerfail(reply);
    }
  } else {
    // A file served at the remote's request: R commands carry no spool
    // name, so the log shows the local file that was sent.
    snprintf(mapped, sizeof mapped, "%.*s", static_cast<int>(sizeof mapped - 1), xferctx().sendname);
  }
  // A refused file went over the line but was not delivered: it is
  // neither counted nor logged as sent.
  if (!stored) {
    reportrefused(true, cmd.tofile, mapped);
    return 'c';
  }
  currentcall.callstats.filessent += 1;
  currentcall.callstats.bytessent += static_cast<int32_t>(xferctx().filebytes - xferctx().restartfrom);
  reportsent(cmd.tofile, mapped);
  return 'c';
}
