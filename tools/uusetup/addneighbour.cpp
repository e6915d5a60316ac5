// Adding a neighbour to an existing node: three files changed together.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "setup.h"

namespace {
// The order matters: addneighbour treats index 0 as passwd, 1 as permissn and 2 as systems.
const char *const FILES[] = {"passwd", "permissn", "systems"};
// A mark is named add-PEER.ready in the configuration directory.
const char MARKSUFFIX[] = ".ready";

// Reads errno, so it must run before any later call changes it; writelike builds its message
// before it unlinks.
std::string fault(const std::string &what, const std::string &path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool readfile(const std::string &path, std::string *text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// Syncing the directory makes the creations, renames and removals in it durable, not only the file
// contents.
bool syncdir(const std::string &dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Writes text to path (a new file) with the owner and mode of like,
// synced.
std::string writelike(const std::string &path, const std::string &text, const std::string &like) {
  struct stat st;
  if (stat(like.c_str(), &st) != 0) return fault("cannot examine", like);
  // The O_EXCL open below needs the name free, so a temporary left by an earlier run is removed
  // first; O_NOFOLLOW refuses a symbolic link at the name.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fault("cannot create", path);
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // Ownership is copied only when running as root; the mode bits of like then replace the 0600 the
  // file was created with.
  if (ok && geteuid() == 0) ok = fchown(fd, st.st_uid, st.st_gid) == 0;
  ok = ok && fchmod(fd, st.st_mode & 07777) == 0 && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    std::string why = fault("cannot write", path);
    unlink(path.c_str());
    return why;
  }
  return "";
}

// Lists every name, including . and ..; an unreadable directory gives an empty list.
std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent *e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  return names;
}

bool endswith(const std::string &s, const std::string &end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The largest account number of passwd, at least 99.
int largestnumber(const std::string &passwd) {
  int top = 99;
  std::istringstream in(passwd);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    int n = std::atoi(line.c_str() + b + 1);
    if (n > top && n < 60000) top = n;
  }
  return top;
}

// Makes the appended line start on a line of its own; an empty text stays empty.
std::string withend(const std::string &text) {
  return text.empty() || text.back() == '\n' ? text : text + "\n";
}
}  // namespace

// Returns file:line of the first line that already claims the name, compared without case, or an
// empty string; a file that cannot be opened is passed over. In systems the name is the first
// field, in passwd it is the login U followed by the name, and in permissn it is any item of a
// MACHINE= or LOGNAME= colon list, so LOGNAME=Ubeta:Ugamma clashes for gamma.
std::string neighbourclash(const std::string &confdir, const std::string &name) {
  std::string login = "U" + name;
  for (const char *f : FILES) {
    std::ifstream in(confdir + "/" + f);
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
      if (line.empty() || line[0] == '#') continue;
      std::string where = confdir + "/" + f + ":" + std::to_string(n);
      if (std::strcmp(f, "systems") == 0) {
        std::string first = line.substr(0, line.find_first_of(" \t"));
        if (strcasecmp(first.c_str(), name.c_str()) == 0) return where;
      } else if (std::strcmp(f, "passwd") == 0) {
        if (strcasecmp(line.substr(0, line.find(':')).c_str(), login.c_str()) == 0) return where;
      } else {
        std::istringstream words(line);
        std::string w;
        while (words >> w) {
          size_t eq = w.find('=');
          if (eq == std::string::npos) continue;
          std::string key = w.substr(0, eq);
          const std::string &want = strcasecmp(key.c_str(), "MACHINE") == 0   ? name
                                    : strcasecmp(key.c_str(), "LOGNAME") == 0 ? login
                                                                              : std::string();
          if (want.empty()) continue;
          std::istringstream list(w.substr(eq + 1));
          std::string item;
          while (std::getline(list, item, ':'))
            if (strcasecmp(item.c_str(), want.c_str()) == 0) return where;
        }
      }
    }
  }
  return "";
}

std::string finishaddition(const std::string &confdir) {
  std::string done;
  std::vector<std::string> names = entries(confdir);
  for (const std::string &n : names) {
    // Each mark stands for an addition whose three temporaries were all written; the peer name
    // lies between add- and .ready.
    if (n.compare(0, 4, "add-") != 0 || !endswith(n, MARKSUFFIX)) continue;
    std::string peer = n.substr(4, n.size() - 4 - std::strlen(MARKSUFFIX));
    for (const char *f : FILES) {
      std::string temp = confdir + "/" + f + ".add-" + peer;
      // A missing temporary was already renamed by an earlier run, so running this again is
      // harmless.
      if (access(temp.c_str(), F_OK) == 0 && rename(temp.c_str(), (confdir + "/" + f).c_str()) != 0)
        return fault("cannot complete the addition of " + peer + ": rename", temp);
    }
    // The renames reach disk before the mark is removed, and the removal is synced too, so a crash
    // never loses the mark while a rename is still pending.
    syncdir(confdir);
    unlink((confdir + "/" + n).c_str());
    syncdir(confdir);
    done += "completed the addition of " + peer + " that an interrupted run left\n";
  }
  // Temporaries without a mark: a run stopped before it changed anything.
  for (const std::string &n : entries(confdir)) {
    for (const char *f : FILES) {
      std::string prefix = std::string(f) + ".add-";
      if (n.compare(0, prefix.size(), prefix) != 0) continue;
      // The directory is listed afresh after the renames, so only temporaries that never got a
      // mark remain to be removed here.
      unlink((confdir + "/" + n).c_str());
      done += "removed " + n + ", left by an interrupted run before it changed anything\n";
    }
  }
  return done;
}

std::string addneighbour(const SetupPlan &plan) {
  const std::string &c = plan.confdir;
  std::string texts[3];
  for (int i = 0; i < 3; i++)
    if (!readfile(c + "/" + FILES[i], &texts[i])) return fault("cannot read", c + "/" + FILES[i]);
  // The new passwd line gets the account number after the largest one found.
  texts[0] = withend(texts[0]) + peerpasswdline(plan, largestnumber(texts[0]) + 1);
  texts[1] = withend(texts[1]) + peerpermissn(plan);
  texts[2] = withend(texts[2]) + peerline(plan);
  std::string temps[3];
  // All three temporaries are written before the mark, so until then the real files stay untouched
  // and a failure only removes temporaries.
  for (int i = 0; i < 3; i++) {
    temps[i] = c + "/" + FILES[i] + ".add-" + plan.peer;
    std::string why = writelike(temps[i], texts[i], c + "/" + FILES[i]);
    if (!why.empty()) {
      for (int k = 0; k <= i; k++) unlink(temps[k].c_str());
      return why;
    }
  }
  // From the mark on, the addition is completed even by a later run.
  std::string mark = c + "/add-" + plan.peer + MARKSUFFIX;
  // O_EXCL makes this fail when a mark for the same peer already exists.
  int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || fsync(fd) != 0 || close(fd) != 0 || !syncdir(c)) {
    std::string why = fault("cannot write", mark);
    for (const std::string &t : temps) unlink(t.c_str());
    unlink(mark.c_str());
    return why;
  }
  // finishaddition renames the temporaries of this addition and of any other marked one; its
  // report lines are dropped, and only a message beginning with cannot is returned.
  std::string why = finishaddition(c);
  return why.compare(0, 6, "cannot") == 0 ? why : "";
}
