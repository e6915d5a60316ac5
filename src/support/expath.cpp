/*
 * Turns a name into a local path in the caller's buffer. Separators are normalised and any
 * extension is added first, then absolute forms return unchanged. For other names findprefix picks
 * the directory to prepend: home, a user-table entry, the working directory or cur_dir.
 * expand_path joins them with one '/', checks the length and copies the result back.
 */
#include "support/expath.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "support/logging.h"
#include "support/usertabl.h"

namespace {
bool asciiletter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void slashes(char *p) {
  for (; *p != '\0'; p++)
    if (*p == '\\') *p = '/';
}

// Append "." and ext when the last component has no "."; false if it
// would not fit.
bool addextension(char *path, const char *ext) {
  const char *last = strrchr(path, '/');
  // Only the last component is searched, so "dir.d/box" with ext "txt" still becomes
  // "dir.d/box.txt".
  if (strchr(last != nullptr ? last + 1 : path, '.') != nullptr) return true;
  size_t len = strlen(path);
  // The dot, ext and the terminator must all fit in EXPATH_SIZE bytes.
  if (len + 1 + strlen(ext) > EXPATH_SIZE - 1) return false;
  path[len] = '.';
  strcpy(path + len + 1, ext);
  return true;
}

// The directory that a "~" form or a relative name goes under, or false
// with the reason logged.  tail is set to where the rest of the name starts.
bool findprefix(const char *path, const char *cur_dir, const char *home, std::string &prefix,
                const char *&tail, bool &unchanged) {
  unchanged = false;
  if (path[0] == '~') {
    const char *slash = strchr(path, '/');
    if (slash == nullptr) {
      logmsg(0, "expand_path: path \"%s\" illegal", path);
      return false;
    }
    tail = slash + 1;
    if (slash == path + 1) {
      if (home == nullptr) {
        logmsg(0, "expand_path: path \"%s\" illegal", path);
        return false;
      }
      prefix = home;
      return true;
    }
    // The user name is the text between '~' and the first '/'.
    std::string user(path + 1, slash);
    UserEntry *entry = checkuser(user.c_str());
    if (entry == nullptr) {
      logmsg(0, "expand_path: User \"%s\" is invalid", user.c_str());
      return false;
    }
    prefix = entry->homedir;
    return true;
  }
  tail = path;
  if (cur_dir == nullptr) {
    char cwd[EXPATH_SIZE];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      logmsg(0, "expand_path: Current directory too long for \"%s\"", path);
      return false;
    }
    prefix = cwd;
  } else if (strcmp(cur_dir, ".") == 0) {
    // No prefix is built; expand_path returns the name as it stands.
    unchanged = true;
  } else {
    prefix = cur_dir;
  }
  return true;
}
}  // namespace

char *expand_path(char *path, const char *cur_dir, const char *home, const char *ext) {
  slashes(path);
  if (ext != nullptr && !addextension(path, ext)) {
    logmsg(0, "expand_path: Path \"%s\" too long", path);
    return nullptr;
  }
  if (path[0] == '/') return path;
  if (asciiletter(path[0]) && path[1] == ':') {
    if (path[2] == '/') return path;
    logmsg(0,
           "expand_path: Invalid path \"%s\"; relative path on non-default drive.  "
           "(Use full path for file.)",
           path);
    return nullptr;
  }

  std::string prefix;
  const char *tail = nullptr;
  bool unchanged = false;
  if (!findprefix(path, cur_dir, home, prefix, tail, unchanged)) return nullptr;
  if (unchanged) return path;

  for (char &c : prefix)
    if (c == '\\') c = '/';
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  // tail is set on every path where findprefix returns true.
  std::string result = prefix + tail;
  if (result.size() > EXPATH_SIZE - 1) {
    logmsg(0, "expand_path: Path \"%s\" too long after expansion", path);
    return nullptr;
  }
  // The size check above leaves room for the terminator.
  memcpy(path, result.c_str(), result.size() + 1);
  return path;
}
