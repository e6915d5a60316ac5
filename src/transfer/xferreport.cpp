#include "transfer/xferreport.h"

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "call/dcp.h"
#include "connect/currentcall.h"
#include "support/logformat.h"
#include "support/logging.h"
#include "support/settings.h"
#include "transfer/workledger.h"
#include "transfer/xfercontext.h"

namespace {

// A field of the line: escaped as in the log, a blank as "\x20", and "-"
// when empty, so that the line always has the same number of fields.
std::string word(const std::string &text) {
  if (text.empty()) return "-";
  std::string out;
  for (char c : outsidetext(text)) out += c == ' ' ? std::string("\\x20") : std::string(1, c);
  return out;
}

int64_t elapsedms() {
  XferTime now = xfernow();
  return static_cast<int64_t>(now.secs - xferctx().filestart.secs) * 1000 + (now.millis - xferctx().filestart.millis);
}

void writeline(TransferLine line) {
  if (!bflag(OPT_SYSLOG) || runstate.fsyslog == nullptr) return;
  line.when = static_cast<long long>(time(nullptr));
  line.neighbour = currentcall.remotename;
  fputs(transferline(line).c_str(), runstate.fsyslog);
  fflush(runstate.fsyslog);
}

// The line for the current command: our own job when we gave the command.
TransferLine commandline(bool sending, const char *outcome) {
  const XferCommand &cmd = xferctx().xfercmd;
  TransferLine line;
  line.sending = sending;
  if (xferctx().masterrole == 1) line.job = ledgerjob();
  line.user = cmd.user;
  line.outcome = outcome;
  line.from = cmd.fromfile;
  line.to = cmd.tofile;
  return line;
}

// The old short line, kept for sites that read it (options=shortlog).
void shortline(const char *system, const char *tofile, const char *local, const char *arrow, int64_t elapsed) {
  if (runstate.fsyslog == nullptr) return;
  XferTime now = xfernow();
  struct tm tm;
  localtime_r(&now.secs, &tm);
  fprintf(runstate.fsyslog, "%s!%s (%s) (%d/%d-%02d:%02d:%02d) %s %ld / %ld.%02d secs\n",
          outsidetext(system).c_str(), outsidetext(tofile).c_str(), outsidetext(local).c_str(), tm.tm_mon + 1,
          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, arrow, static_cast<long>(xferctx().filebytes),
          static_cast<long>(elapsed / 1000), static_cast<int>((elapsed % 1000) / 10));
  fflush(runstate.fsyslog);
}

// A file whose data went over the line: sent, received or refused (CN).
void report(bool sending, bool refused, const char *system, const char *tofile, const char *local) {
  bool syslog = bflag(OPT_SYSLOG);
  if (!syslog && logstate.debuglevel <= 2) return;
  int64_t elapsed = elapsedms();
  if (elapsed <= 0) elapsed = 1;
  if (!refused)
    logmsg(2, "Transfer completed, %ld chars/sec",
           static_cast<long>(static_cast<int64_t>(xferctx().filebytes) * 1000 / elapsed));
  else
    logmsg(2, "Transfer refused after %ld bytes", static_cast<long>(xferctx().filebytes));
  if (!syslog) return;
  if (bflag(OPT_SHORTLOG)) {
    const char *arrow = sending ? (refused ? "-> refused CN" : "->") : (refused ? "<- refused CN" : "<-");
    shortline(system, tofile, local, arrow, elapsed);
    return;
  }
  TransferLine line = commandline(sending, refused ? "refused-CN" : sending ? "sent" : "received");
  line.bytes = xferctx().filebytes;
  line.millis = elapsed;
  // The local end is named as the file system has it: the file served at
  // the neighbour's request, or the file a received one became.
  if (sending && xferctx().masterrole != 1) line.from = xferctx().sendname;
  if (!sending) line.to = xferctx().localname;
  writeline(line);
}

}  // namespace

std::string transferline(const TransferLine &l) {
  time_t t = static_cast<time_t>(l.when);
  struct tm tm {};
  char date[32] = "0000-00-00 00:00:00";
  if (localtime_r(&t, &tm) != nullptr) strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  int64_t ms = l.millis < 0 ? 0 : l.millis;
  uint64_t rate = l.bytes == 0 ? 0 : l.bytes * 1000 / static_cast<uint64_t>(ms == 0 ? 1 : ms);
  char figures[128];
  snprintf(figures, sizeof figures, "%" PRIu64 " bytes %" PRId64 ".%02d s %" PRIu64 " B/s", l.bytes, ms / 1000,
           static_cast<int>((ms % 1000) / 10), rate);
  return std::string(date) + " " + word(l.neighbour) + " " + (l.sending ? "->" : "<-") + " " + word(l.job) +
         " " + word(l.user) + " " + word(l.outcome) + " " + figures + " " + word(l.from) + " " + word(l.to) + "\n";
}

void reportsent(const char *tofile, const char *mapped) {
  report(true, false, settext(settings.nodename), tofile, mapped);
}

void reportreceived(const char *tofile, const char *localname) {
  report(false, false, currentcall.remotename, tofile, localname);
}

void reportrefused(bool sent, const char *tofile, const char *local) {
  report(sent, true, sent ? settext(settings.nodename) : currentcall.remotename, tofile, local);
}

void reportdenied(const char *reply, bool ours) {
  if (bflag(OPT_SHORTLOG)) return;
  char verb = xferctx().xfercmd.verb;
  if (verb != 'S' && verb != 'R' && verb != 'E') return;
  // Our S (or E) and their R move a file to the neighbour.
  bool sending = (verb != 'R') == ours;
  // The reply's code ("SN2"): its letters and digits, at most 8; what a
  // neighbour adds after them is in uucico.log.
  std::string code;
  for (const char *p = reply; isalnum(static_cast<unsigned char>(*p)) && code.size() < 8; p++) code += *p;
  TransferLine line = commandline(sending, ("refused-" + code).c_str());
  if (!ours) line.job.clear();
  writeline(line);
}

void reportcut() {
  if (bflag(OPT_SHORTLOG) || xferctx().xfercmd.verb == 0) return;
  bool sending = !xferctx().receiving;
  TransferLine line = commandline(sending, "cut");
  line.bytes = xferctx().filebytes;
  line.millis = elapsedms();
  if (sending && xferctx().masterrole != 1) line.from = xferctx().sendname;
  if (!sending && xferctx().localname[0] != '\0') line.to = xferctx().localname;
  writeline(line);
}
