// One entry of the permissions file: its keywords, its attachments to a
// user and to hosts, its flags and its directory list.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "connect/currentcall.h"
#include "security/security.h"
#include "support/config.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/usertabl.h"

namespace {

// The values of one entry's keywords, cleared before each entry.
struct PermissionKeywords {
  // The fields the keyword table fills for one entry; resetkeywords clears them before each entry,
  // so values never carry over between lines.
  OptText callback, logname, machine, myname, pubdir, noread, nowrite, read, request,
      sendfiles, write;
  ConfigList commands, validate;
};

PermissionKeywords kw;

constexpr uint16_t TEXT = B_UUCICO;
constexpr uint16_t LIST = B_UUCICO | CF_CLIST;

// Maps each keyword to its field in kw; both readkeywords and permissionkeyword use it.
const ConfigRow permissionrows[] = {
    {"callback", &kw.callback, TEXT},   {"commands", &kw.commands, LIST},
    {"logname", &kw.logname, TEXT},     {"machine", &kw.machine, TEXT},
    {"myname", &kw.myname, TEXT},       {"pubdir", &kw.pubdir, TEXT},
    {"noread", &kw.noread, TEXT},       {"nowrite", &kw.nowrite, TEXT},
    {"read", &kw.read, TEXT},           {"request", &kw.request, TEXT},
    {"sendfiles", &kw.sendfiles, TEXT}, {"validate", &kw.validate, LIST},
    {"write", &kw.write, TEXT},
};

KeywordTable permissiontable(permissionrows);

const char WORDSEP[] = " \t\r\n";

// A keyword written with an empty value, as in "MACHINE=", counts as not given.
bool given(const OptText &v) { return v && !v->empty(); }

// Only ASCII letters are lowered; all other bytes pass unchanged.
std::string lowered(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Hand every word of the line to the keyword table; false if a keyword
// was unknown.
bool readkeywords(char *line, const char *path) {
  bool ok = true;
  char *save = nullptr;
  for (char *word = strtok_r(line, WORDSEP, &save); word != nullptr;
       word = strtok_r(nullptr, WORDSEP, &save)) {
    // Each word, such as "read=/pub", goes to the table. An unknown keyword is logged under its
    // lowered name before "=", the rest of the line is still read, and the entry is marked bad.
    if (configline(word, CONFIG_SYSTEM, B_UUCICO, permissiontable, nullptr)) continue;
    std::string keyword = lowered(std::string(word, strcspn(word, "=")));
    logmsg(0, "Unknown keyword \"%s\" in %s ignored", keyword.c_str(), path);
    ok = false;
  }
  return ok;
}

// A user may belong to one entry only; a second entry naming the same LOGNAME fails.
bool attachuser(SecurityEntry *entry, const char *path) {
  const char *name = kw.logname->c_str();
  logmsg(10, "InitEntry: Processing logname=%s", name);
  UserEntry *user = checkuser(name);
  if (user == nullptr) {
    logmsg(0, "InitEntry: Invalid user id in %s, LOGNAME=%s", path, name);
    return false;
  }
  if (user->security != nullptr) {
    logmsg(0, "InitEntry: Duplicate user id in %s, LOGNAME=%s", path, name);
    return false;
  }
  user->security = entry;
  return true;
}

bool attachhost(SecurityEntry *entry, const std::string &name, const char *path) {
  logmsg(10, "InitEntry: Processing machine=%s", name.c_str());
  // OTHER must be written in capitals here; only the first entry naming it is kept, and a later
  // one fails.
  if (name == "OTHER") {
    if (securitystate.othersecurity == nullptr) {
      securitystate.othersecurity = entry;
      return true;
    }
    logmsg(0, "InitEntry: Multiple MACHINE entries in %s which specify OTHER", path);
    return false;
  }
  HostEntry *host = findhost(name.c_str());
  if (host == BADHOST) {
    // The local system gets its own entry at the end of loading, whatever
    // the file says, so naming it here is harmless.
    HostEntry *self = searchname(name.c_str(), name.size());
    // The local system is accepted without attaching this entry, because securelocalhost attaches
    // its own entry after the file is read.
    if (self != BADHOST && self->status == HOST_SELF) return true;
    logmsg(0, "InitEntry: Invalid host id in %s, MACHINE=%s", path, name.c_str());
    return false;
  }
  if (host->security != nullptr) {
    logmsg(0, "InitEntry: Duplicate host id in %s, MACHINE=%s", path, name.c_str());
    return false;
  }
  host->security = entry;
  return true;
}

// The names of the MACHINE value: split at every ":", empty names skipped.
std::vector<std::string> machinenames() {
  // Empty pieces are skipped: "a::b:" gives "a" and "b". The loop runs while pos is at most the
  // size, so the piece after the last ":" is also seen.
  std::vector<std::string> names;
  if (!given(kw.machine)) return names;
  const std::string &v = *kw.machine;
  size_t pos = 0;
  while (pos <= v.size()) {
    size_t end = v.find(':', pos);
    if (end == std::string::npos) end = v.size();
    if (end > pos) names.push_back(v.substr(pos, end - pos));
    pos = end + 1;
  }
  return names;
}

// One yes/no keyword: no value leaves the flag; false for a bad value.
bool setflag(const OptText &value, const char *keyword, const char *on, const char *off,
             bool &flag, const char *path) {
  // An absent value leaves the flag at its SecurityEntry default. Values compare without regard to
  // case, and SENDFILES uses "call" rather than "no" for off.
  if (!given(value)) return true;
  std::string v = lowered(*value);
  if (v == on)
    flag = true;
  else if (v == off)
    flag = false;
  else {
    logmsg(0, "InitEntry: Invalid value in %s, %s=%s", path, keyword, v.c_str());
    return false;
  }
  return true;
}

// Directories of one keyword, through InitDir (the value is copied, since
// splitting changes it).
size_t adddirs(const OptText &list, AccessMode mode, bool grant, SecurityEntry *entry,
               size_t capacity) {
  // With no value, InitDir gets a null list and returns capacity unchanged. A capacity of 0, which
  // signals an earlier error, likewise passes through later calls untouched, so builddirs needs to
  // check it only once.
  if (!given(list)) return InitDir(nullptr, mode, grant, entry, capacity);
  std::string copy = *list;
  return InitDir(&copy[0], mode, grant, entry, capacity);
}

void sortdirs(SecurityEntry *entry) {
  std::vector<DirAccess> &dirs = entry->dirlist;
  dirs.shrink_to_fit();
  // This is the order that finddir's binary search relies on: path bytes first, then mode.
  std::sort(dirs.begin(), dirs.end(), [](const DirAccess &a, const DirAccess &b) {
    int c = strcmp(a.path.c_str(), b.path.c_str());
    return c != 0 ? c < 0 : a.mode < b.mode;
  });
  if (logstate.debuglevel <= 4) return;
  for (size_t i = 0; i < dirs.size(); i++)
    logmsg(4, "InitEntry: dirlist[%zu] %s\t%s\t%s", i, dirs[i].grant ? "grant" : "deny",
           dirs[i].mode == WRITE ? "WRITE" : "READ", dirs[i].path.c_str());
}

// Directories and the public directory of the entry; false on an error.
bool builddirs(SecurityEntry *entry) {
  // InitDir doubles this capacity whenever the list becomes full.
  size_t capacity = 16;
  entry->dirlist.reserve(capacity);
  capacity = adddirs(kw.read, READ, true, entry, capacity);
  capacity = adddirs(kw.noread, READ, false, entry, capacity);
  capacity = adddirs(kw.write, WRITE, true, entry, capacity);
  capacity = adddirs(kw.nowrite, WRITE, false, entry, capacity);
  entry->pubdir = given(kw.pubdir) ? *kw.pubdir : settext(settings.pubdir);
  // When no READ, NOREAD, WRITE or NOWRITE directory is listed, the public directory is granted
  // for both reading and writing.
  if (entry->dirlist.empty()) {
    OptText pub = entry->pubdir;
    capacity = adddirs(pub, READ, true, entry, capacity);
    capacity = adddirs(pub, WRITE, true, entry, capacity);
  }
  // 0 is InitDir's sign of a bad path or a duplicate directory.
  if (capacity == 0) return false;
  sortdirs(entry);
  return true;
}

}  // namespace

int InitEntry(char *line, const char *path) {
  // securitystate.entries owns the entry, and it is added before parsing, so users and hosts
  // attached below keep a valid pointer even when the entry is then rejected.
  securitystate.entries.push_back(std::make_unique<SecurityEntry>());
  SecurityEntry *entry = securitystate.entries.back().get();
  resetkeywords(permissiontable);

  // Errors are gathered in ok rather than returned at once, so every problem in the entry is
  // logged; only a directory error in builddirs ends it early.
  bool ok = readkeywords(line, path);
  if (kw.commands) entry->commands = *kw.commands;
  if (kw.validate) entry->validate = *kw.validate;

  std::vector<std::string> machines = machinenames();
  if (!given(kw.logname) && machines.empty()) {
    logmsg(0, "InitEntry: No machine or logname given in %s", path);
    ok = false;
  }
  if (given(kw.logname) && !attachuser(entry, path)) ok = false;
  for (const std::string &name : machines)
    if (!attachhost(entry, name, path)) ok = false;

  if (!setflag(kw.callback, "CALLBACK", "yes", "no", entry->callback, path)) ok = false;
  if (!setflag(kw.request, "REQUEST", "yes", "no", entry->request, path)) ok = false;
  if (!setflag(kw.sendfiles, "SENDFILES", "yes", "call", entry->sendfiles, path)) ok = false;

  // The defaults apply only when there is no COMMANDS keyword at all; a COMMANDS keyword that is
  // given keeps the list exactly as read.
  if (!kw.commands) entry->commands = {"rmail", "rnews"};
  entry->myname = given(kw.myname) ? *kw.myname : settext(settings.nodename);

  if (!builddirs(entry)) return 0;
  return ok ? 1 : 0;
}

// The name is lowered before the lookup, so the match ignores case; find returns a non-negative
// index when the keyword is present.
bool permissionkeyword(const std::string &keyword) { return permissiontable.find(lowered(keyword).c_str()) >= 0; }
