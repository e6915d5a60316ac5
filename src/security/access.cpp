// The checks made during a connection against the permissions in force.
#include <cstring>
#include <string>

#include "connect/currentcall.h"
#include "security/security.h"
#include "support/hostable.h"
#include "support/logging.h"

// A host with no entry of its own gets the MACHINE=OTHER entry stored on it, so the message is
// logged only once per host; the result is null when there is neither.
SecurityEntry *GetSecurity(HostEntry *host) {
  if (host->security == nullptr && securitystate.othersecurity != nullptr) {
    logmsg(1, "GetSecurity: Using security for MACHINE=OTHER for system \"%s\"",
           host->name.c_str());
    host->security = securitystate.othersecurity;
  }
  return host->security;
}

// With no current entry nothing is allowed; an empty VALIDATE list allows any name; otherwise only
// an exact, case-sensitive match is allowed.
int HostAllowed(const char *name) {
  const SecurityEntry *entry = currentcall.cursecurity;
  if (entry == nullptr) return 0;
  if (entry->validate.empty()) return 1;
  for (const std::string &v : entry->validate)
    if (v == name) return 1;
  return 0;
}

namespace {
// The element of the sorted dirlist for exactly this directory and mode.
const DirAccess *finddir(const SecurityEntry *entry, const std::string &dir, AccessMode mode) {
  // This is a binary search over dirlist, which sortdirs orders by path bytes and then by mode.
  // The bounds are signed so that upper can be -1 when the list is empty.
  long lower = 0, upper = static_cast<long>(entry->dirlist.size()) - 1;
  while (lower <= upper) {
    long mid = (lower + upper) / 2;
    const DirAccess &d = entry->dirlist[mid];
    int hit = strcmp(dir.c_str(), d.path.c_str());
    // Equal paths are told apart by mode, the same tie-break the sort uses.
    if (hit == 0) hit = mode - d.mode;
    logmsg(10, "ValidateFile: Comparing %s and %s", dir.c_str(), d.path.c_str());
    if (hit > 0)
      lower = mid + 1;
    else if (hit < 0)
      upper = mid - 1;
    else
      return &d;
  }
  return nullptr;
}
}  // namespace

// Drops empty and "." components and collapses repeated slashes. A name that ends in the form of a
// directory keeps one trailing slash: "/pub//./x" gives "/pub/x", "/pub/x/" and "a/." give
// "/pub/x/" and "a/", "///" gives "/". ".." is left as it is.
std::string normalizepath(const char *name) {
  std::string out;
  bool absolute = name[0] == '/';
  bool enddir = false;  // the last component was empty or "."
  const char *p = name;
  while (*p != '\0') {
    const char *end = strchr(p, '/');
    size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    enddir = n == 0 || (n == 1 && p[0] == '.');
    if (!enddir) {
      if (!out.empty() || absolute) out += '/';
      out.append(p, n);
    }
    p += n;
    if (*p == '/') {
      p++;
      if (*p == '\0') enddir = true;
    }
  }
  if (out.empty() && absolute) return "/";
  if (enddir && !out.empty()) out += '/';
  return out;
}

int ValidateFile(const char *name, AccessMode mode, GrantedPath *granted) {
  logmsg(5, "ValidateFile: Checking %s access for file \"%s\"", mode == WRITE ? "WRITE" : "READ",
         name);
  if (strlen(name) > VALIDATE_NAME_MAX) {
    logmsg(0, "ValidateFile: Access rejected, name too long: %s", name);
    return 0;
  }
  // Any "..", even inside a component such as "a..b", rejects the name.
  if (strstr(name, "..") != nullptr) {
    logmsg(0, "ValidateFile: Access rejected, name not normalized: %s", name);
    return 0;
  }
  const SecurityEntry *entry = currentcall.cursecurity;
  if (entry == nullptr) FATALEXIT();
  // "/pub//private/x" and "/pub/./private/x" name /pub/private/x: the
  // search must see the directories the kernel will walk through.
  std::string normal = normalizepath(name);
  if (entry->local) {
    // A local entry allows everything. The first and third fields get the whole normalized name,
    // and the second stays empty.
    if (granted != nullptr) *granted = GrantedPath{normal, "", normal};
    return 1;
  }
  if (!entry->request) {
    logmsg(0, "ValidateFile: access rejected, REQUEST not enabled in permissions file");
    return 0;
  }
  // Paths compare exactly: letter case is significant here.
  std::string full = normal.size() > 1 && normal[1] == ':' ? normal
                                                           : securitystate.defaultdrive + normal;
  std::string search = full;
  // Walks upward from the file's directory and stops at the nearest directory that is listed for
  // this mode, whether that entry grants or denies. For "/pub/a/b" it tries "/pub/a", then "/pub",
  // then "". A configured "/" is stored as "" because InitDir strips the trailing slash.
  for (;;) {
    size_t slash = search.rfind('/');
    if (slash == std::string::npos) {
      logmsg(0, "ValidateFile: No access definition found for \"%s\", access denied", name);
      return 0;
    }
    search.erase(slash);
    logmsg(10, "ValidateFile: Searching for %s", search.c_str());
    const DirAccess *d = finddir(entry, search, mode);
    if (d != nullptr) {
      logmsg(d->grant ? 5 : 0, "ValidateFile: Found path \"%s\", access %s to \"%s\"",
             d->path.c_str(), d->grant ? "granted" : "denied", name);
      if (d->grant && granted != nullptr)
        *granted = GrantedPath{normal, d->path.empty() ? "/" : d->path, full.substr(slash + 1)};
      return d->grant;
    }
  }
}
