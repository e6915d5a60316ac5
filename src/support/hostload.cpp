// Building the host table: loadhost and its readers of the systems file and
// the routing file "hostpath".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {

constexpr int LINE_MAX_CHARS = 511;   // a longer line is read in parts
const char *const WHITE = " \t\r\n";

// The next word of line starting at *pos, or an empty text; *pos moves past it.
std::string nextword(const char *line, size_t *pos) {
  size_t start = *pos + std::strspn(line + *pos, WHITE);
  size_t len = std::strcspn(line + start, WHITE);
  *pos = start + len;
  return std::string(line + start, len);
}

// The path of a file of the configuration directory.
std::string hostfilepath(const char *dir, const char *name) {
  return std::string(dir) + "/" + name;
}

void newneighbour(HostEntry *e) {
  e->status = HOST_KNOWN;
  e->stats = std::make_unique<CallStats>();
}

// The entry just created by inithost goes again.
void droplast() {
  HostTable &t = hosttable;
  t.index.erase(hostfold(t.hosts.back().name.c_str()));
  t.hosts.pop_back();
}

}  // namespace

void readsystemshosts(FILE *fp, const char *path) {
  char line[LINE_MAX_CHARS + 1];
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    size_t pos = 0;
    std::string word = nextword(line, &pos);
    if (word.empty() || word[0] == '#') continue;
    HostEntry *e = inithost(word.c_str());
    if (e->status != HOST_NEW)
      logmsg(2, "loadhost: Duplicate entry in %s for \"%s\" ignored", path, e->name.c_str());
    else
      newneighbour(e);
  }
}

namespace {

// The target of a routing line after its name: *status is set to the kind.
// An empty result means the line has no target.
std::string routetarget(const char *line, size_t pos, HostState *status) {
  std::string second = nextword(line, &pos);
  if (second == "=") {
    *status = HOST_GATEWAY;
    return nextword(line, &pos);
  }
  if (second == "|") {
    *status = HOST_ALIAS;
    const char *rest = line + pos + std::strspn(line + pos, WHITE);
    size_t len = std::strcspn(rest, "\n");
    // A line written with CR LF ends at the CR as well.
    if (len > 0 && rest[len - 1] == '\r') len--;
    return std::string(rest, len);
  }
  *status = HOST_ROUTE;
  return second;
}

}  // namespace

void readroutes(FILE *fp, const char *path) {
  (void)path;
  char line[LINE_MAX_CHARS + 1];
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    size_t pos = 0;
    std::string word = nextword(line, &pos);
    if (word.empty() || word[0] == '#') continue;
    HostEntry *e = inithost(word.c_str());
    if (e->status != HOST_NEW) {
      logmsg(0, "Entry \"%s\" in routing table is real host", e->name.c_str());
      continue;
    }
    HostState status = HOST_ROUTE;
    std::string target = routetarget(line, pos, &status);
    if (target.empty()) {
      logmsg(0, "loadhost: Missing path/alias name for host \"%s\"", e->name.c_str());
      droplast();
    } else if (target[0] == '*') {
      logmsg(0, "loadhost: Wildcard \"%s\" not allowed for real name of host \"%s\"",
             target.c_str(), e->name.c_str());
      droplast();
    } else {
      e->status = status;
      e->via = std::move(target);
    }
  }
}

namespace {

void addlocal() {
  HostEntry *self = inithost(settext(settings.nodename));
  self->status = HOST_SELF;
  if (settings.anonymouslogin) newneighbour(inithost("*anonymous"));
}

void loadsystems() {
  std::string path = hostfilepath(settext(settings.confdir), "systems");
  FILE *fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) {
    REPORTERR(path.c_str());
    FATALEXIT();
  }
  readsystemshosts(fp, path.c_str());
  std::fclose(fp);
}

void loadroutes() {
  std::string path = hostfilepath(settext(settings.confdir), "hostpath");
  FILE *fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) {
    logmsg(2, "loadhost: Cannot open host routing file %s", path.c_str());
    return;
  }
  readroutes(fp, path.c_str());
  std::fclose(fp);
}

void adddomain() {
  HostEntry *dom = inithost(settext(settings.domain));
  if (dom->status == HOST_NEW) {
    dom->status = HOST_GATEWAY;
    dom->via = settext(settings.nodename);
  }
}

void sorttable() {
  HostTable &t = hosttable;
  t.hosts.shrink_to_fit();
  t.capacity = t.hosts.size();
  t.index.clear();
  std::sort(t.hosts.begin(), t.hosts.end(), [](const HostEntry &a, const HostEntry &b) {
    return hostcmp(a.name.c_str(), b.name.c_str(), std::string::npos) < 0;
  });
}

void setlocaldomain() {
  const char *domain = settext(settings.domain);
  const char *dot = std::strchr(domain, '.');
  hosttable.localdomain = dot != nullptr ? dot + 1 : "UUCP";
  logmsg(2, "loadhost: local domain defined as \"%s\"", hosttable.localdomain.c_str());
  if (hosttable.localdomain == "VELK") {
    logmsg(0, "inithost: VELK is an invalid domain name! Change it to UUCP");
    FATALEXIT();
  }
}

}  // namespace

size_t loadhost() {
  HostTable &t = hosttable;
  if (t.loaded) return t.hosts.size();
  addlocal();
  loadsystems();
  loadroutes();
  adddomain();
  sorttable();
  t.loaded = true;
  setlocaldomain();
  for (size_t i = 0; i < t.hosts.size(); i++)
    logmsg(8, "loadhost: final entry %d is \"%s\" via \"%s\"", static_cast<int>(i),
           t.hosts[i].name.c_str(), t.hosts[i].via.c_str());
  return t.hosts.size();
}
