/*
 * Runs one received job under the permissions of the caller recorded beside its execution file.
 * executejob gets that caller's entry, and preparerun checks the entry, the command, the shell and
 * the arguments and builds the RunSpec. executejob then opens standard input from the caller's
 * spool and standard output, either as a local file under the caller's write grants or as an
 * unnamed file sent to the other system after the run. It hard-links the data files into the
 * execution directory, runs the program, maps the result to an outcome, logs it and notifies.
 * jobpermitted runs the same checks without running anything.
 */
#include "exec/execute.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "connect/currentcall.h"
#include "exec/commands.h"
#include "exec/runprog.h"
#include "exec/sendback.h"
#include "exec/submit.h"
#include "security/confine.h"
#include "security/security.h"
#include "support/files.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/usertabl.h"
#include "support/workqueue.h"
#include "transfer/spoollimits.h"

namespace {

constexpr size_t RETURNED_INPUT_MAX = 1 << 20;  // bytes of standard input put in failure mail
constexpr uint64_t OUTPUT_MAX_DEFAULT = 64ull << 20;  // bytes of output sent to another system

// The bound on output that goes to another system (maxoutput; 0: none).
uint64_t outputbound() {
  // When parsesize rejects the text, the default is used and logged. A value that parses to 0
  // reaches prog.outputlimit as 0, and runprogram then writes straight to the descriptor with no
  // bound.
  uint64_t bound = OUTPUT_MAX_DEFAULT;
  if (settings.maxoutput && !parsesize(settings.maxoutput->c_str(), &bound)) {
    bound = OUTPUT_MAX_DEFAULT;
    logmsg(0, "uuxqt: maxoutput=%s is not a size, using %llu", settings.maxoutput->c_str(),
           static_cast<unsigned long long>(bound));
  }
  return bound;
}

// Words are joined with single spaces, so {"rmail", "a", "b"} gives "rmail a b" and an empty
// vector gives "".
std::string joined(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Names in list are separated by any run of blanks, tabs or colons and are compared without letter
// case. For example "gw:H1 x" lists "h1", and an empty list lists nothing.
bool listed(const std::string &list, const std::string &name) {
  size_t pos = 0;
  while (pos < list.size()) {
    size_t start = list.find_first_not_of(" \t:", pos);
    if (start == std::string::npos) break;
    size_t end = list.find_first_of(" \t:", start);
    if (end == std::string::npos) end = list.size();
    if (strcasecmp(list.substr(start, end - start).c_str(), name.c_str()) == 0) return true;
    pos = end;
  }
  return false;
}

// Opens the local output file, checked against the caller's write grants
// and reached without following links out of the grant.  -1 with *why.
int openoutput(const std::string &name, SecurityEntry *entry, std::string *why) {
  // The write grants decide; REQUEST (may the caller ask for transfers)
  // has nothing to say about a job's output.
  GrantedPath granted;
  // For a local job, the normalized path must lie strictly below the public directory, with
  // trailing slashes of that directory dropped. It must hold no "/../" and must not end in "/..".
  // For example "/pub/a/b" under "/pub/" gives below "a/b". A public directory of "/" alone is
  // never accepted.
  int ok = 0;
  if (entry->local) {
    // A job this system's own users queued runs as the spool owner: its
    // output goes only into the public directory, never through a link.
    std::string pub = settext(settings.pubdir), path = normalizepath(name.c_str());
    while (pub.size() > 1 && pub.back() == '/') pub.pop_back();
    // The check path.size() > pub.size() + 1 ensures the path has at least three characters before
    // its last three are compared.
    ok = pub.size() > 1 && pub[0] == '/' && path.size() > pub.size() + 1 && path.compare(0, pub.size(), pub) == 0 &&
         path[pub.size()] == '/' && path.find("/../") == std::string::npos &&
         path.compare(path.size() - 3, 3, "/..") != 0;
    granted.base = pub;
    granted.below = ok ? path.substr(pub.size() + 1) : "";
  } else {
    // The check runs against a copy with request forced on, installed for the moment as the
    // current call's entry so ValidateFile sees it. Only the write grants then decide. The
    // previous entry is restored before anything else runs. A relative name is refused.
    SecurityEntry probe = *entry;
    probe.request = true;
    SecurityEntry *saved = currentcall.cursecurity;
    currentcall.cursecurity = &probe;
    ok = name[0] == '/' && ValidateFile(name.c_str(), WRITE, &granted);
    currentcall.cursecurity = saved;
  }
  if (!ok) {
    *why = "standard output to " + name + " is not permitted";
    return -1;
  }
  std::string dir, last;
  splitlast(granted.below, &dir, &last);
  // A grant with no base is opened from "/" with CONFINE_FOLLOW. A grant with a base is opened
  // from that base with no flags.
  unsigned flags = granted.base.empty() ? static_cast<unsigned>(CONFINE_FOLLOW) : 0u;
  std::string base = granted.base.empty() ? "/" : granted.base;
  int dirfd = opendirbeneath(base.c_str(), dir.c_str(), flags, 0755);
  // O_NOFOLLOW refuses a link as the last component. O_NONBLOCK keeps the open of a FIFO from
  // hanging, and the fstat below refuses anything that is not a regular file.
  int fd = dirfd < 0 ? -1
                     : openat(dirfd, last.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                              0644);
  if (fd < 0) *why = "cannot open standard output " + name + ": " + std::strerror(errno);
  if (dirfd >= 0) close(dirfd);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    *why = "standard output " + name + " is not a regular file";
    close(fd);
    return -1;
  }
  // Clearing the status flags drops O_NONBLOCK, so the program's writes block as usual.
  if (fd >= 0) fcntl(fd, F_SETFL, 0);
  return fd;
}

// Links the named data files into the execution directory.
bool placefiles(const ExecJob &job, const JobContext &ctx, std::string *why) {
  // A file with an empty name is not placed. Links are hard links, so the spool and the execution
  // directory must share a file system. A failed link stops at once, and files linked before it
  // stay.
  for (const XFileData &f : job.files) {
    if (f.name.empty()) continue;
    std::string from = datapath(f.spool, ctx.caller), to = ctx.execdir + "/" + f.name;
    if (link(from.c_str(), to.c_str()) != 0) {
      *why = "cannot place " + f.spool + " as " + f.name + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// What may run, and with which words.  False with the refusal in *report.
bool preparerun(const ExecJob &job, const JobContext &ctx, SecurityEntry *entry, RunSpec *prog,
                JobReport *report) {
  // Every early return reports refused. Once all checks pass, the outcome becomes failed until
  // runprogram's result decides.
  report->outcome = Outcome::refused;
  if (entry == nullptr) {
    report->reason = "no permissions entry for " + ctx.caller.system;
    return false;
  }
  std::string why;
  if (!resolvecommand(*entry, job.command[0], &prog->path, &why)) {
    report->reason = "command " + job.command[0] + " " + why;
    return false;
  }
  // The shell is allowed only for systems named in the xqtshell setting. Without that setting, no
  // system gets it.
  if (job.shell && !(settings.xqtshell && listed(*settings.xqtshell, ctx.caller.system))) {
    report->reason = "running through the shell is not allowed for " + ctx.caller.system;
    return false;
  }
  if (!argumentsok(job, &why)) {
    report->reason = why;
    return false;
  }
  // The resolved path replaces the first word and the whole line becomes sh's script. For example
  // {"rnews", "-x"} resolved to "/usr/bin/rnews" runs /bin/sh with {"sh", "-c", "/usr/bin/rnews
  // -x"}.
  if (job.shell) {
    std::vector<std::string> words = job.command;
    words[0] = prog->path;
    prog->argv = {"sh", "-c", joined(words)};
    prog->path = "/bin/sh";
  } else {
    prog->argv = job.command;
  }
  // The environment is built from scratch. Besides PATH, only the caller's system and the U user
  // are passed, plus VELKSYSRC when this process has it.
  prog->env = {"PATH=" + jobpath(), "UU_MACHINE=" + ctx.caller.system, "UU_USER=" + job.user};
  // Our own programs (rmail) read the configuration this run was given.
  if (const char *conf = std::getenv("VELKSYSRC")) prog->env.push_back(std::string("VELKSYSRC=") + conf);
  prog->dir = ctx.execdir;
  // A timeout of zero or less becomes 0, which runprogram treats as no deadline.
  prog->timelimit = settings.xqttimeout > 0 ? settings.xqttimeout : 0;
  report->outcome = Outcome::failed;
  return true;
}

// An unnamed file for standard output that goes to another system after
// the run: in dir (the execution directory, on the spool's file system),
// gone by itself when closed.  -1 with errno.
int unnamedfile(const std::string &dir) {
  std::string where = dir.empty() ? "." : dir;
  // O_TMPFILE makes a file with no name at all. Only the errors meaning it is unsupported fall
  // back to mkostemp and an immediate unlink, and every other failure returns -1 with errno. An
  // empty dir means the current directory.
  int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = where + "/.outXXXXXX";
  fd = mkostemp(&name[0], O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// The status text as the M file on the requester's system, in place of
// mail.  False when it cannot go that way (mail is the fall-back).
bool sendstatus(const ExecJob &job, const JobContext &ctx, const std::string &text) {
  // Mail is the fall-back when there is no status file or no requesting system, or when the
  // requester is this system.
  if (job.statusfile.empty() || job.system.empty() ||
      strcasecmp(job.system.c_str(), settext(settings.nodename)) == 0)
    return false;
  std::string why;
  if (!sendtosystem(job.system, job.user, job.statusfile, -1, text, &why)) {
    logmsg(0, "uuxqt: %s: status file %s not sent to %s (%s); mail instead", ctx.jobid.c_str(),
           job.statusfile.c_str(), job.system.c_str(), why.c_str());
    return false;
  }
  logmsg(2, "uuxqt: %s: status sent to %s as %s (%s)", ctx.jobid.c_str(), job.system.c_str(),
         job.statusfile.c_str(), why.c_str());
  return true;
}

void notify(const ExecJob &job, const JobContext &ctx, const JobReport &report, const std::string &errtext) {
  // A retry sends nothing because the job stays and runs again. "never" silences both status files
  // and mail.
  if (report.outcome == Outcome::retry || job.notify == Notify::never) return;
  // A status file is sent at every end of the job (mail in its place when
  // it cannot go); otherwise mail follows Z and n.
  if (!job.statusfile.empty() && sendstatus(job, ctx, notificationtext(job, ctx, report, errtext, ""))) return;
  // Mail goes for a failure or refusal, or for success when Z asked for it. It also goes when a
  // status file was asked for but could not be sent.
  bool wanted = report.outcome != Outcome::done || job.notify == Notify::always || !job.statusfile.empty();
  if (!wanted) return;
  std::string to = notifyaddress(job);
  if (to.empty()) {
    logmsg(1, "uuxqt: %s: no one to notify", ctx.jobid.c_str());
    return;
  }
  // The input goes back only when the job asks for it, has an input file, and did not succeed.
  std::string input = job.returninput && !job.input.empty() && report.outcome != Outcome::done
                          ? datapath(job.input, ctx.caller)
                          : "";
  RunResult r = submittext("", {to}, notificationtext(job, ctx, report, errtext, input));
  if (!r.started || r.status != 0)
    logmsg(0, "uuxqt: %s: notification to %s not sent (%s)", ctx.jobid.c_str(), to.c_str(),
           describe(r, 600).c_str());
  else
    logmsg(2, "uuxqt: %s: notification sent to %s", ctx.jobid.c_str(), to.c_str());
}

}  // namespace

std::string callerrecord(const std::string &xpath) { return xpath + ".who"; }

bool writecaller(const std::string &xpath, const Caller &caller, bool flush) {
  std::string path = callerrecord(xpath);
  // The old record is removed first so O_EXCL can create a new one. O_EXCL also refuses to open
  // through a link left at that name.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  givetospoolowner(fd);
  // An empty login is stored as "-", and readcaller turns "-" back into "".
  std::string text = caller.system + " " + (caller.login.empty() ? "-" : caller.login) + "\n";
  bool ok = writeall(fd, text) && (!flush || fsync(fd) == 0);
  // Without flush, writeback is only started here, and the caller makes the record durable itself.
  if (!flush && ok) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (close(fd) != 0) ok = false;
  // On any write, sync or close failure the partial record is removed, so a record is either whole
  // or absent.
  if (!ok) unlink(path.c_str());
  return ok;
}

bool readcaller(const std::string &xpath, Caller *caller) {
  int fd = open(callerrecord(xpath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[128];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  // At most 127 bytes are read. Both words must be there, and each is read as at most 63
  // characters.
  if (n <= 0) return false;
  buf[n] = '\0';
  char system[64], login[64];
  if (std::sscanf(buf, "%63s %63s", system, login) != 2) return false;
  caller->system = system;
  caller->login = std::strcmp(login, "-") == 0 ? "" : login;
  return true;
}

SecurityEntry *callerentry(const Caller &caller) {
  // A login decides alone: an unknown login gives null rather than the system's entry. This
  // system's own name must resolve to its HOST_SELF entry.
  if (!caller.login.empty()) {
    UserEntry *u = checkuser(caller.login.c_str());
    return u == nullptr ? nullptr : u->security;
  }
  if (strcasecmp(caller.system.c_str(), settext(settings.nodename)) == 0) {
    HostEntry *self = checkname(caller.system.c_str());
    return self == BADHOST || self->status != HOST_SELF ? nullptr : self->security;
  }
  HostEntry *h = findhost(caller.system.c_str());
  return h == BADHOST ? nullptr : GetSecurity(h);
}

std::string datapath(const std::string &spoolname, const Caller &caller) {
  return spoolpath(spoolname, caller.system);
}

std::vector<std::string> missingfiles(const ExecJob &job, const Caller &caller) {
  std::vector<std::string> missing;
  std::vector<std::string> names;
  for (const XFileData &f : job.files) names.push_back(f.spool);
  if (!job.input.empty()) names.push_back(job.input);
  for (const std::string &n : names) {
    std::string p = datapath(n, caller);
    struct stat st;
    // lstat makes a link count as missing, and so does a name that cannot be mapped or a file that
    // is not regular. The input file is checked along with the data files.
    if (p.empty() || lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) missing.push_back(n);
  }
  return missing;
}

std::string notifyaddress(const ExecJob &job) {
  // Without an R address, U user "bob" on system "gw" gives "gw!bob", and on this system just
  // "bob". The local part is what follows the last "!" before any "@", so "gw!MAILER-DAEMON@x"
  // gives "".
  std::string to = job.requester;
  if (to.empty() && !job.user.empty()) {
    bool here = job.system.empty() || strcasecmp(job.system.c_str(), settext(settings.nodename)) == 0;
    to = here ? job.user : job.system + "!" + job.user;
  }
  std::string local = to;
  size_t at = local.find('@');
  if (at != std::string::npos) local.resize(at);
  size_t bang = local.rfind('!');
  if (bang != std::string::npos) local = local.substr(bang + 1);
  if (local.empty() || strcasecmp(local.c_str(), "MAILER-DAEMON") == 0 || to == "<>") return "";
  return to;
}

std::string notificationtext(const ExecJob &job, const JobContext &ctx, const JobReport &report,
                             const std::string &errtext, const std::string &inputpath) {
  // A retry reads "failed", since only done and refused have words of their own.
  const char *word = report.outcome == Outcome::done ? "succeeded" : report.outcome == Outcome::refused ? "refused" : "failed";
  std::string node = settext(settings.nodename);
  std::string text = "To: " + notifyaddress(job) + "\n";
  text += "Subject: Execution of \"" + job.command[0] + "\" on " + node + " " + word + "\n";
  text += "Auto-Submitted: auto-replied\n\n";
  text += "Your request to run a command on " + node + " " + word + ".\n\n";
  text += "Command:   " + joined(job.command) + "\n";
  text += "Requester: " + job.user + " on " + job.system + (job.requester.empty() ? "" : " (" + job.requester + ")") + "\n";
  text += "Caller:    " + ctx.caller.system + "\n";
  text += "Job:       " + ctx.jobid + "\n";
  text += "Result:    " + report.reason + "\n";
  if (!errtext.empty()) {
    text += "\nStandard error of the command";
    // A text of RUN_STDERR_MAX bytes or more is taken as cut off by runprogram.
    text += errtext.size() >= RUN_STDERR_MAX ? " (the first 64 KB):\n" : ":\n";
    text += errtext;
    if (text.back() != '\n') text += "\n";
  }
  if (!inputpath.empty()) {
    int fd = open(inputpath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      std::string input;
      char buf[65536];
      ssize_t n;
      while (input.size() < RETURNED_INPUT_MAX && (n = read(fd, buf, sizeof buf)) > 0) input.append(buf, static_cast<size_t>(n));
      close(fd);
      bool cut = input.size() > RETURNED_INPUT_MAX;
      if (cut) input.resize(RETURNED_INPUT_MAX);
      text += cut ? "\nStandard input of the command (the first 1 MB):\n" : "\nStandard input of the command:\n";
      text += input;
      if (!input.empty() && input.back() != '\n') text += "\n";
    }
  }
  return text;
}

bool jobpermitted(const ExecJob &job, const Caller &caller, SecurityEntry *entry, std::string *why) {
  // The context carries only the caller, so the checks run with no job id and no execution
  // directory. Nothing is opened or run.
  JobContext ctx;
  ctx.caller = caller;
  RunSpec prog;
  JobReport report;
  if (preparerun(job, ctx, entry, &prog, &report)) return true;
  *why = report.reason;
  return false;
}

JobReport executejob(const ExecJob &job, const JobContext &ctx) {
  JobReport report;
  RunSpec prog;
  SecurityEntry *entry = callerentry(ctx.caller);
  std::string errtext;
  // When preparerun succeeds but a later step fails, the outcome stays failed. Only preparerun's
  // own refusals are logged and reported as refused.
  bool ready = preparerun(job, ctx, entry, &prog, &report);
  int in = -1, out = -1;
  if (ready && !job.input.empty()) {
    in = open(datapath(job.input, ctx.caller).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) report.reason = "cannot open standard input " + job.input + ": " + std::strerror(errno), ready = false;
  }
  bool sendout = false;  // standard output goes to there after the run
  std::string there = job.outputsystem;
  if (ready && !job.output.empty()) {
    bool here = there.empty() || strcasecmp(there.c_str(), settext(settings.nodename)) == 0;
    if (here) {
      if ((out = openoutput(job.output, entry, &report.reason)) < 0) ready = false;
    } else if (!sendablesystem(&there)) {
      report.reason = "standard output to " + job.outputsystem + ", which is not a neighbour", ready = false;
    } else if ((out = unnamedfile(ctx.execdir)) < 0) {
      report.reason = std::string("cannot hold standard output: ") + std::strerror(errno), ready = false;
    } else {
      sendout = true;
      // The output bound applies only to output going to another system. A local output file is
      // written without a bound.
      prog.outputlimit = outputbound();
    }
  }
  if (ready && !placefiles(job, ctx, &report.reason)) ready = false;
  if (ready) {
    prog.input = in;
    prog.output = out;
    RunResult r = runprogram(prog);
    errtext = r.errtext;
    report.reason = describe(r, prog.timelimit);
    // A run that lost output fails even when it exited 0. Exit 0 is done. Exit 75 is retry unless
    // this is the last chance. Everything else fails.
    bool outputlost = r.outputover || !r.outputerror.empty();  // never sent, whatever the status
    if (outputlost) report.outcome = Outcome::failed;
    else if (r.started && !r.timedout && r.signal == 0 && r.status == 0) report.outcome = Outcome::done;
    else if (r.started && !r.timedout && r.signal == 0 && r.status == 75 && !ctx.lastchance) report.outcome = Outcome::retry;
    else report.outcome = Outcome::failed;
    std::string why;
    // Output of a failed run is still sent. Output of a retried run is not, so it is not sent
    // twice.
    if (sendout && r.started && !outputlost && report.outcome != Outcome::retry) {
      if (sendtosystem(there, job.user, job.output, out, "", &why)) {
        logmsg(2, "uuxqt: %s: standard output queued for %s as %s (%s)", ctx.jobid.c_str(), there.c_str(),
               job.output.c_str(), why.c_str());
      } else {
        report.outcome = Outcome::failed;
        report.reason += "; standard output not sent: " + why;
      }
    }
  }
  // Descriptors are closed only after the output has been handed to sendtosystem.
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  // Refusals are logged with the login at level 0. Other outcomes log the full command line, done
  // at level 1 and the rest at level 0.
  if (report.outcome == Outcome::refused)
    logmsg(0, "uuxqt: %s: %s refused for %s (login %s): %s", ctx.jobid.c_str(), job.command[0].c_str(),
           ctx.caller.system.c_str(), ctx.caller.login.empty() ? "-" : ctx.caller.login.c_str(), report.reason.c_str());
  else
    logmsg(report.outcome == Outcome::done ? 1 : 0, "uuxqt: %s: %s from %s: %s", ctx.jobid.c_str(),
           joined(job.command).c_str(), ctx.caller.system.c_str(), report.reason.c_str());
  notify(job, ctx, report, errtext);
  return report;
}
