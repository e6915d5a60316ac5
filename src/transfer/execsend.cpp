/*
 * Decides whether the data line the master has just taken and the work file's next line can go as
 * one E command, and writes that E line. takeexecution checks the data line, then reads the next
 * line and the execution file it queues, and finally tries to build the E line. Only when every
 * step succeeds does it leave the offer in xferctx() and the work file past the second line;
 * otherwise it rewinds the work file. execofferline reads xferctx().ejob, so takeexecution must
 * set it first, and dropexecution later removes the execution file's spool copy.
 */
#include "transfer/execsend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "connect/currentcall.h"
#include "connect/features.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"
#include "transfer/ecommand.h"
#include "transfer/filemode.h"
#include "transfer/xfercontext.h"
#include "transfer/xferdeps.h"

namespace {

// The next line of the work file (without its line end) when it is one
// whole line of at most MSGBUF - 1 characters.
bool nextline(std::string *line) {
  // fgets takes at most MSGBUF + 1 characters, which leaves room for a "\r\n" line end; a longer
  // line ends without '\n' in buf and is refused below.
  char buf[MSGBUF + 2];
  if (fgets(buf, sizeof buf, workfile) == nullptr) return false;
  size_t n = strlen(buf);
  // A missing '\n' also covers a last line that ends without one.
  if (n == 0 || buf[n - 1] != '\n') return false;
  buf[--n] = '\0';
  // A '\r' before the '\n' is dropped too, so a CRLF line reads the same as an LF line.
  if (n > 0 && buf[n - 1] == '\r') buf[--n] = '\0';
  *line = buf;
  return true;
}

// Reads the execution file queued as spool file `spool` of the current
// neighbour.
bool readjob(const char *spool, ExecJob *job) {
  char path[LOCALNAME_MAX + 1];
  if (!importpath(path, spool, currentcall.remotename)) return false;
  // With O_NOFOLLOW the open fails when the spool name is a symbolic link.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[4096];
  ssize_t n;
  // Reading stops once text passes XFILE_SIZE_MAX, so at most one buffer beyond the limit is read;
  // the check below then refuses the file.
  while (text.size() <= XFILE_SIZE_MAX && (n = read(fd, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  close(fd);
  std::string why;
  return text.size() <= XFILE_SIZE_MAX && parsexfile(text, job, &why);
}

// The size of the spool file named by the current line; false when it is
// no regular file.
bool datasize(uint64_t *size) {
  char path[LOCALNAME_MAX + 1];
  struct stat st;
  if (!importpath(path, xferctx().xfercmd.spoolfile, currentcall.remotename) || stat(path, &st) != 0 ||
      !S_ISREG(st.st_mode))
    return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// name[0] is compared first, so an empty name fails there without reading past its NUL.
bool isspool(const char *name, char letter) { return name[0] == letter && name[1] == '.'; }

}  // namespace

bool takeexecution() {
  // Cleared first so that a false return leaves no offer from an earlier line.
  xferctx().eoffer = false;
  xferctx().exspool[0] = '\0';
  xferctx().ejob = ExecJob();
  const XferCommand &data = xferctx().xfercmd;
  // The data file must go under its own "D." spool name, and its line must carry an octal mode
  // word, which the E line repeats.
  if (!execagreed(currentcall.features) || workfile == nullptr || !isspool(data.tofile, 'D') ||
      strcmp(data.tofile, data.spoolfile) != 0 || commandmode(xferctx().cmdline) < 0)
    return false;
  long at = ftell(workfile);
  if (at < 0) return false;
  std::string line;
  XferCommand exec;
  ExecJob job;
  uint64_t size = 0;
  bool fits = nextline(&line) && splitxfercmd(line.c_str(), &exec) == SplitResult::ok &&
              exec.verb == 'S' && isspool(exec.tofile, 'X') && isspool(exec.spoolfile, 'D') &&
              readjob(exec.spoolfile, &job) &&
              ecommandfits(job, data.tofile, settext(settings.nodename)) && datasize(&size);
  if (fits) {
    // Set before execofferline, which reads it; an empty E line means the line would pass MSGBUF -
    // 1 characters.
    xferctx().ejob = job;
    fits = !execofferline(size).empty();
  }
  if (!fits) {
    xferctx().ejob = ExecJob();
    // Rewinds to the start of the second line, so the master reads it again as a command of its
    // own.
    fseek(workfile, at, SEEK_SET);
    return false;
  }
  xferctx().eoffer = true;
  snprintf(xferctx().exspool, sizeof xferctx().exspool, "%s", exec.spoolfile);
  ledgerjoin(line);
  logmsg(2, "newrequest: %s and its execution file %s go as one E command", data.spoolfile,
         exec.tofile);
  return true;
}

std::string execofferline(uint64_t filesize) {
  // For bits 0644 the mode word is "0644"; for bits 4 it is "0004".
  char mode[16] = "0666";
  int bits = commandmode(xferctx().cmdline);
  if (bits >= 0) snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(bits));
  return formatecommand(xferctx().xfercmd, mode, xferctx().ejob, filesize,
                        decimalsizes(currentcall.features), MSGBUF - 1);
}

void dropexecution() {
  char path[LOCALNAME_MAX + 1];
  if (xferctx().exspool[0] == '\0' || !importpath(path, xferctx().exspool, currentcall.remotename)) return;
  remove(path);
  logmsg(4, "seof: Deleted file %s (%s)", xferctx().exspool, path);
}
