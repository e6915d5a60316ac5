// uuqueue: queue files for uucico.
//
//   uuqueue [-u user] [-d|-f] [-g grade] FILE... SYSTEM!DESTINATION
//       copy each FILE to a spool data file and queue an "S" request that
//       sends it to DESTINATION on SYSTEM;
//   uuqueue [-u user] [-d|-f] [-g grade] SYSTEM!REMOTEFILE LOCALDESTINATION
//       queue an "R" request that fetches REMOTEFILE from SYSTEM into
//       LOCALDESTINATION (a file, or a directory: an existing one or a name
//       ending in "/"), which the caller must be allowed to write.
// -d asks the receiving side to create missing directories (it does so
// anyway unless told otherwise); -f asks it to refuse a file whose
// directory is missing (for a request, the local directory must then
// exist when the request is queued); -g sets the
// grade (0-9, A-Z, a-z; 0 first, z last; the default A suits mail, bulk
// such as news takes a lower grade).  Prints the job id; exit status 0, or
// 1 with a message.
//
// The privilege model (support/privilege.h): set-user-id to the spool
// owner, uuqueue reads the configured system configuration only, opens the
// files to send and checks the destination of a request with the caller's
// rights, and queues in the caller's name (-u is then refused).
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "security/reqdir.h"
#include "support/queuejob.h"
#include "support/config.h"
#include "support/files.h"
#include "support/hostable.h"
#include "support/jobname.h"
#include "support/logging.h"
#include "support/privilege.h"
#include "support/settings.h"
#include "support/workqueue.h"
#include "transfer/xfercmd.h"

#ifndef VELK_CONFIG_FILE
#define VELK_CONFIG_FILE "/usr/local/etc/velkpost/config"
#endif

namespace {
const char USAGE[] =
    "usage: uuqueue [-u user] [-d|-f] [-g grade] FILE... SYSTEM!DESTINATION\n"
    "       uuqueue [-u user] [-d|-f] [-g grade] SYSTEM!REMOTEFILE LOCALDESTINATION\n"
    "  -u user   the requesting user (not when run set-user-id)\n"
    "  -d        the receiving side creates missing directories\n"
    "  -f        the receiving side refuses a file whose directory is missing\n"
    "  -g grade  0-9, A-Z, a-z (0 is sent first, z last; default A)\n"
    "Prints the job id of the queued work.\n";

int usage() {
  std::fputs(USAGE, stderr);
  return 1;
}

int refuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int refuse(const char *fmt, ...) {
  std::fputs("uuqueue: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputs("\n", stderr);
  return 1;
}

bool splitbang(const std::string &arg, std::string *system, std::string *path) {
  size_t bang = arg.find('!');
  if (bang == std::string::npos || bang == 0 || bang + 1 == arg.size()) return false;
  *system = arg.substr(0, bang);
  *path = arg.substr(bang + 1);
  return true;
}

std::string absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return "";
  return std::string(cwd) + "/" + path;
}

// A field of a work line: printable, no blanks, within its limit.
bool fits(const char *what, const std::string &text, size_t limit) {
  if (text.size() <= limit && xferwordok(text.c_str())) return true;
  std::string shown;
  for (unsigned char c : text) {
    char buf[8];
    std::snprintf(buf, sizeof buf, c < 0x21 || c > 0x7e ? "\\x%02x" : "%c", c);
    shown += buf;
  }
  std::fprintf(stderr,
               "uuqueue: %s \"%s\" is empty, longer than %zu characters, or holds a blank, a control "
               "character or a byte that is not printable ASCII\n",
               what, shown.c_str(), limit);
  return false;
}

std::string defaultuser() {
  if (privilege.raised) return callername();
  if (settings.mailbox) return *settings.mailbox;
  const char *u = getenv("USER");
  if (u && *u) return u;
  return callername();
}

struct Options {
  std::string user;
  bool makedirs = false;
  bool faildirs = false;
  char grade = 'A';
  std::vector<std::string> args;
};

// 0 when the options were read, else the exit status.
int scanoptions(int argc, char **argv, Options *o) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
    std::string opt = argv[i];
    if (opt == "--") {
      i++;
      break;
    }
    if (opt == "-h" || opt == "--help") {
      std::fputs(USAGE, stdout);
      return -1;
    }
    if (opt == "-d") {
      o->makedirs = true;
    } else if (opt == "-f") {
      o->faildirs = true;
    } else if ((opt == "-u" || opt == "-g") && i + 1 < argc) {
      std::string value = argv[++i];
      if (opt == "-u") {
        o->user = value;
      } else if (value.size() == 1 && validgrade(value[0])) {
        o->grade = value[0];
      } else {
        return refuse("grade \"%s\" is not one of 0-9, A-Z, a-z", value.c_str());
      }
    } else {
      return usage();
    }
  }
  o->args.assign(argv + i, argv + argc);
  if (o->args.size() < 2) return usage();
  if (o->makedirs && o->faildirs) return refuse("-d and -f ask for opposite things; give one of them");
  if (!o->user.empty() && privilege.raised)
    return refuse("-u is not allowed when uuqueue runs with the spool owner's rights");
  return 0;
}

// Opens one file to send with the caller's rights; it must be a regular
// file.
int opensource(const std::string &arg, SourceFile *src) {
  src->name = absolute(arg);
  if (!fits("file name", src->name, XFERNAME_MAX)) return 1;
  src->fd = openascaller(src->name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (src->fd < 0) return refuse("cannot read %s: %s", arg.c_str(), std::strerror(errno));
  struct stat st;
  if (fstat(src->fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse("%s is not a regular file", arg.c_str());
  src->mode = st.st_mode & 0777;
  return 0;
}

// The directory checked for a request, recorded for uucico, which writes
// the file later with the spool owner's rights: it must then find this
// very directory (security/reqdir.h).  Opened with the caller's rights;
// the destination is rewritten with the directory's own path, since
// uucico follows no link to reach it.  Nothing goes into the spool or the
// configuration directories.
int recorddirectory(const std::string &dir, const std::string &arg, std::string *dest, std::string *dirword) {
  int fd = openascaller(dir.c_str(), O_PATH | O_DIRECTORY);
  if (fd < 0) return refuse("cannot open %s: %s", dir.c_str(), std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return refuse("cannot examine %s: %s", dir.c_str(), std::strerror(errno));
  }
  const char *place = forbiddenplace(fd);
  char real[4096];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), real, sizeof real - 1);
  close(fd);
  if (place != nullptr) return refuse("destination %s lies in %s", arg.c_str(), place);
  if (n > 0 && real[0] == '/' && dir != "/" && dest->compare(0, dir.size(), dir) == 0) {
    real[n] = '\0';
    std::string rest = dest->substr(dir.size());
    *dest = (std::string(real) == "/" ? "" : std::string(real)) + rest;
    if (dest->empty()) *dest = "/";
  }
  // The part still to be made is made below that directory.
  for (size_t at = 0; at != std::string::npos;) {
    size_t next = dest->find('/', at + 1);
    std::string comp = dest->substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (comp == "." || comp == "..")
      return refuse("destination %s holds a \".\" or \"..\" name", arg.c_str());
    at = next;
  }
  if (!fits("destination", *dest, XFERNAME_MAX)) return 1;
  *dirword = requestdirword(st.st_dev, st.st_ino, st.st_uid);
  return 0;
}

// The local destination of a request, made absolute; the caller must be
// allowed to write into its directory (or, unless faildirs, the nearest
// existing one above it), and to write the file when it exists.  The file is where uucico
// will put it: under a directory (an existing one, or a name ending in
// "/") the remote file's last component, otherwise the mapped name.
int checkdestination(const std::string &arg, const std::string &remotefile, const std::string &system,
                     bool faildirs, std::string *dest, std::string *dirword) {
  *dest = absolute(arg);
  if (!fits("destination", *dest, XFERNAME_MAX)) return 1;
  struct stat st;
  bool isdir = dest->back() == '/' || (stat(dest->c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  std::string dir, file;
  if (isdir) {
    dir = dest->back() == '/' ? dest->substr(0, dest->size() - 1) : *dest;
    file = dir + "/" + remotefile.substr(remotefile.rfind('/') + 1);
  } else {
    file = spoolpath(*dest, system);
    if (file.empty()) return refuse("destination %s cannot be mapped to a local name", arg.c_str());
    dir = file.substr(0, file.rfind('/'));
  }
  if (dir.empty()) dir = "/";
  // A directory that does not exist yet is made by uucico inside the
  // nearest one that does (that one must be writable), unless -f says the
  // request is to fail then.
  if (faildirs && !callercan(dir, F_OK) && errno == ENOENT)
    return refuse("directory %s does not exist (-f)", dir.c_str());
  while (!callercan(dir, F_OK) && errno == ENOENT && dir != "/") {
    size_t slash = dir.rfind('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
  if (!callercan(dir, W_OK | X_OK))
    return refuse("you may not write into %s: %s", dir.c_str(), std::strerror(errno));
  if (callercan(file, F_OK) && !callercan(file, W_OK))
    return refuse("you may not write %s: %s", file.c_str(), std::strerror(errno));
  return recorddirectory(dir, arg, dest, dirword);
}

// The system's name as the host table spells it (the call scans the work
// directory of that spelling).
int hostspelling(std::string *system) {
  logstate.debuglevel = 0;  // only failures of the tables are shown
  HostEntry *h = findhost(system->c_str());
  if (h == BADHOST || h->name[0] == '*')
    return refuse("unknown system \"%s\" (not in the systems file)", system->c_str());
  *system = h->name;
  return 0;
}

int prepare(const Options &o, QueueRequest *req) {
  req->makedirs = o.makedirs;
  req->faildirs = o.faildirs;
  req->grade = o.grade;
  req->user = o.user.empty() ? defaultuser() : o.user;
  if (!fits("user", req->user, XFERUSER_MAX)) return 1;
  std::string system, path;
  if (splitbang(o.args.back(), &system, &path)) {
    if (!fits("system", system, 64) || hostspelling(&system) != 0) return 1;
    req->system = system;
    if (!fits("destination", path, XFERNAME_MAX)) return 1;
    req->destination = path;
    for (size_t k = 0; k + 1 < o.args.size(); k++) {
      req->files.emplace_back();
      if (opensource(o.args[k], &req->files.back()) != 0) return 1;
    }
    return 0;
  }
  if (o.args.size() != 2 || !splitbang(o.args[0], &system, &path)) return usage();
  if (!fits("system", system, 64) || hostspelling(&system) != 0) return 1;
  req->system = system;
  if (!fits("remote file", path, XFERNAME_MAX)) return 1;
  if (path.back() == '/') return refuse("remote file \"%s\" names no file", path.c_str());
  req->remotefile = path;
  return checkdestination(o.args[1], path, system, o.faildirs, &req->localdest, &req->dirword);
}
}  // namespace

int main(int argc, char **argv) {
  umask(077);
  resetprivilege();
  privilegedenvironment(VELK_CONFIG_FILE);
  Options o;
  if (int status = scanoptions(argc, argv, &o); status != 0) return status < 0 ? 0 : status;
  if (!loadconfig(0x20)) return 1;
  QueueRequest req;
  if (int status = prepare(o, &req); status != 0) return status;
  if (!settings.spooldir || enterdir(settings.spooldir->c_str()) != 0)
    return refuse("cannot enter the spool directory %s", settext(settings.spooldir));
  std::string jobid;
  int status = req.files.empty() ? queuereceive(req, &jobid) : queuesend(req, &jobid);
  if (status == 0) std::printf("%s\n", jobid.c_str());
  return status;
}
