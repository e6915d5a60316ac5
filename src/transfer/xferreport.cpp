#include "transfer/xferreport.h"

#include <cstdint>
#include <ctime>

#include "call/dcp.h"
#include "connect/currentcall.h"
#include "support/logformat.h"
#include "support/logging.h"
#include "support/settings.h"
#include "transfer/xfercontext.h"

namespace {

void report(const char *system, const char *tofile, const char *local, const char *arrow) {
  bool syslog = bflag(OPT_SYSLOG);
  if (!syslog && logstate.debuglevel <= 2) return;
  XferTime now = xfernow();
  int64_t elapsed = static_cast<int64_t>(now.secs - xfer.filestart.secs) * 1000 +
                    (now.millis - xfer.filestart.millis);
  if (elapsed == 0) elapsed = 1;
  if (arrow[2] == '\0')
    logmsg(2, "Transfer completed, %ld chars/sec",
           static_cast<long>(static_cast<int64_t>(xfer.filebytes) * 1000 / elapsed));
  else
    logmsg(2, "Transfer refused after %ld bytes", static_cast<long>(xfer.filebytes));
  if (!syslog || runstate.fsyslog == nullptr) return;
  struct tm tm;
  localtime_r(&now.secs, &tm);
  // The names came from the neighbour: escaped as in the log.
  fprintf(runstate.fsyslog, "%s!%s (%s) (%d/%d-%02d:%02d:%02d) %s %ld / %ld.%02d secs\n",
          outsidetext(system).c_str(), outsidetext(tofile).c_str(), outsidetext(local).c_str(), tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, arrow,
          static_cast<long>(xfer.filebytes), static_cast<long>(elapsed / 1000),
          static_cast<int>((elapsed % 1000) / 10));
  fflush(runstate.fsyslog);
}

}  // namespace

void reportsent(const char *tofile, const char *mapped) {
  report(settext(settings.nodename), tofile, mapped, "->");
}

void reportreceived(const char *tofile, const char *localname) {
  report(currentcall.remotename, tofile, localname, "<-");
}

void reportrefused(bool sent, const char *tofile, const char *local) {
  if (sent)
    report(settext(settings.nodename), tofile, local, "-> refused CN");
  else
    report(currentcall.remotename, tofile, local, "<- refused CN");
}
