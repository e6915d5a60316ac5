// Sending: the master takes its work-file lines one by one, offers local
// files with S commands, and finishes each file sent (also files sent at
// the remote's request).

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "connect/currentcall.h"
#include "transfer/xferdeps.h"
#include "proto/protocol.h"
#include "transfer/xferdeps.h"
#include "support/logging.h"
#include "support/settings.h"
#include "transfer/dcpxfer.h"
#include "transfer/xfercontext.h"
#include "transfer/xferreport.h"

namespace {

enum class LineRead { line, end, toolong };

// The next work-file line into cmdline, without its line end.  A line of
// more than CMDLINE_MAX characters is read to its end and refused.
LineRead readworkline() {
  if (fgets(xfer.cmdline, sizeof xfer.cmdline, workfile) == nullptr) return LineRead::end;
  size_t n = strlen(xfer.cmdline);
  if (n > 0 && xfer.cmdline[n - 1] == '\n') {
    xfer.cmdline[--n] = '\0';
    if (n > 0 && xfer.cmdline[n - 1] == '\r') xfer.cmdline[--n] = '\0';
    return LineRead::line;
  }
  int c = fgetc(workfile);
  if (c == EOF || c == '\n') return LineRead::line;
  while (c != EOF && c != '\n') c = fgetc(workfile);
  return LineRead::toolong;
}

}  // namespace

char newrequest() {
  if (xfer.xferfile != nullptr) return 't';
  logmsg(3, "newrequest: looking in work file...");
  LineRead got = readworkline();
  if (got == LineRead::end) {
    fclose(workfile);
    workfile = nullptr;
    remove(workfilename);
    return 'd';
  }
  if (got == LineRead::toolong) {
    logmsg(0, "newrequest: line of more than %d characters in %s skipped", CMDLINE_MAX,
           workfilename);
    xfer.cmdline[0] = '\0';
    return 'c';
  }
  SplitResult split = splitxfercmd(xfer.cmdline, &xfer.xfercmd);
  if (split == SplitResult::toolong) {
    logmsg(0, "newrequest: over-long field in \"%s\", line skipped", xfer.cmdline);
    return 'c';
  }
  xfer.filebytes = 0;
  xfer.filestart = xfernow();
  curproto.filepkt();
  switch (xfer.xfercmd.verb) {
    case 'R':
      return 'g';
    case 'S':
      return 'f';
    default:
      return 'c';
  }
}

char ssfile() {
  const XferCommand &cmd = xfer.xfercmd;
  const char *name = strcmp(cmd.spoolfile, "D.0") != 0 ? cmd.spoolfile : cmd.fromfile;
  char path[LOCALNAME_MAX + 1] = "";
  // A line without a source, or one that cannot be mapped, names no file.
  bool mapped = name[0] != '\0' && importpath(path, name, currentcall.remotename);
  logmsg(3, "Opening %s (%s) for sending.", name, path);
  xfer.xferfile = mapped ? fopen(path, "rb") : nullptr;
  if (xfer.xferfile == nullptr) {
    logmsg(0, "ssfile: Cannot open file %s (%s).", name, path);
    REPORTERR(path);
    return 'c';
  }
  xfer.receiving = false;
  snprintf(xfer.sendname, sizeof xfer.sendname, "%s", path);
  if (setvbuf(xfer.xferfile, nullptr, _IOFBF, static_cast<size_t>(settings.transferbuffer)) != 0) {
    logmsg(0, "ssfile: Cannot buffer file %s (%s).", name, path);
    REPORTERR(path);
    fclose(xfer.xferfile);
    xfer.xferfile = nullptr;
    return 't';
  }
  logmsg(0, "Sending \"%s\" (%s) as \"%s\"", cmd.fromfile, path, cmd.tofile);
  if (!sendcmd(xfer.cmdline) || !getcmd(xfer.sendbuf)) return 's';
  const char *reply = xfer.sendbuf;
  if (reply[0] == 'S' && reply[1] == 'Y') {
    xfer.sendlen = static_cast<int16_t>(bufill(xfer.sendbuf));
    if (xfer.sendlen < 0) return 't';
    return xfer.sendlen == 0 ? 'i' : 'h';
  }
  if (reply[0] == 'S' && reply[1] == 'N') {
    logmsg(0, "ssfile: Remote host rejected file %s, reason %s", cmd.tofile,
           reply[2] != '\0' ? reply + 2 : "unknown");
    fclose(xfer.xferfile);
    xfer.xferfile = nullptr;
    return 'c';
  }
  logmsg(0, "Invalid response from remote: %s", reply);
  return 't';
}

int bufill(char *buffer) {
  if (xfer.filebytes == 0) {
    // The first block of the file: the protocol may announce the size.
    struct stat st;
    sendsize = fstat(fileno(xfer.xferfile), &st) == 0 && S_ISREG(st.st_mode)
                   ? static_cast<int64_t>(st.st_size)
                   : -1;
  }
  size_t block = blocksize;
  if (block == 0 || block > XFERBUF) block = XFERBUF;
  size_t got = fread(buffer, 1, block, xfer.xferfile);
  xfer.filebytes += static_cast<uint32_t>(got);
  if (got < block && ferror(xfer.xferfile)) {
    REPORTERR("bufill");
    clearerr(xfer.xferfile);
    return -1;
  }
  return static_cast<int>(got);
}

namespace {

// The remote asked for the whole file again.
char resend() {
  logmsg(0, "Remote system asks that the file be resent");
  rewind(xfer.xferfile);
  xfer.filebytes = 0;
  xfer.sendlen = static_cast<int16_t>(bufill(xfer.sendbuf));
  if (xfer.sendlen < 0) return 't';
  curproto.filepkt();
  return xfer.sendlen > 0 ? 'h' : 'i';
}

}  // namespace

char seof(int16_t role) {
  int result = curproto.eofpkt();
  if (result == -2) return resend();
  fclose(xfer.xferfile);
  xfer.xferfile = nullptr;
  if (result == -1) return 't';
  if (result != 0) return 's';
  if (!getcmd(xfer.sendbuf)) return 's';
  const char *reply = xfer.sendbuf;
  if (reply[0] != 'C' || (reply[1] != 'Y' && reply[1] != 'N')) {
    logmsg(0, "Invalid response from remote: %s", reply);
    return 't';
  }
  if (reply[1] != 'Y') logmsg(0, "seof: Host was unable to save file after transmission");
  const XferCommand &cmd = xfer.xfercmd;
  char mapped[LOCALNAME_MAX + 1];
  if (role == 1) {
    bool named = importpath(mapped, cmd.spoolfile, currentcall.remotename);
    if (named && cmd.spoolfile[0] != '\0' && strcmp(cmd.spoolfile, "D.0") != 0) {
      remove(mapped);
      logmsg(4, "seof: Deleted file %s (%s)", cmd.spoolfile, mapped);
    }
  } else {
    // A file served at the remote's request: R commands carry no spool
    // name, so the log shows the local file that was sent.
    snprintf(mapped, sizeof mapped, "%s", xfer.sendname);
  }
  currentcall.callstats.filessent += 1;
  currentcall.callstats.bytessent += static_cast<int32_t>(xfer.filebytes);
  reportsent(cmd.tofile, mapped);
  return 'c';
}
