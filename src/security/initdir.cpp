// The directory list of a permissions entry.
#include <cstring>
#include <string>

#include "security/security.h"
#include "support/expath.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/usertabl.h"

namespace {
// The path of one configured directory: a directory with a letter and ":"
// in front is taken as written; any other is expanded ("~/" is the public
// directory, relative names stay relative) and gets defaultdrive in front.
// Letter case is kept: names on this system are case-sensitive.
bool dirpath(const char *dir, std::string &path) {
  if (dir[1] == ':') {
    path = dir;
  } else {
    char buf[EXPATH_SIZE];
    if (strlen(dir) >= sizeof buf) return false;
    strcpy(buf, dir);
    if (expand_path(buf, ".", settext(settings.pubdir), nullptr) == nullptr) return false;
    path = buf[0] != '\0' && buf[1] == ':' ? std::string(buf)
                                           : securitystate.defaultdrive + buf;
  }
  for (char &c : path)
    if (c == '\\') c = '/';
  if (!path.empty() && path.back() == '/') path.pop_back();
  return true;
}
}  // namespace

size_t InitDir(char *list, AccessMode mode, bool grant, SecurityEntry *entry,
               size_t capacity) {
  if (list == nullptr || capacity == 0) return capacity;
  char *save = nullptr;
  for (char *dir = nextfield(list, &save); dir != nullptr; dir = nextfield(nullptr, &save)) {
    if (entry->dirlist.size() == capacity) {
      capacity *= 2;
      entry->dirlist.reserve(capacity);
    }
    std::string path;
    if (!dirpath(dir, path)) {
      logmsg(0, "InitDir: Path \"%s\" is invalid.", dir);
      return 0;
    }
    for (const DirAccess &d : entry->dirlist) {
      if (d.mode == mode && d.path == path) {
        logmsg(0, "InitDir: Duplicate directory %s/", path.c_str());
        return 0;
      }
    }
    logmsg(10, "InitDir: Adding \"%s\" as \"%s\"", dir, path.c_str());
    entry->dirlist.push_back(DirAccess{path, mode, static_cast<int16_t>(grant ? 1 : 0)});
  }
  return capacity;
}
