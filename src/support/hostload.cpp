// Building the host table: loadhost and its readers of the systems file and
// the routing file "hostpath".
#include <algorithm>
#include <map>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/files.h"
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

void newneighbour(HostEntry *e) {
  e->status = HOST_KNOWN;
  e->stats = std::make_unique<CallStats>();
}

}  // namespace

// The next line of a host file; false at the end.  A line longer than
// LINE_MAX_CHARS is skipped whole (logged), as the systems-file reader of
// the call does: no tail of it may be read as a line of its own.
static bool readhostline(FILE *fp, char *line, size_t size, const char *path) {
  for (;;) {
    if (std::fgets(line, static_cast<int>(size), fp) == nullptr) return false;
    size_t len = std::strlen(line);
    if (len + 1 < size || line[len - 1] == '\n') return true;
    int ch = std::fgetc(fp);
    if (ch == EOF || ch == '\n') return true;
    while (ch != EOF && ch != '\n') ch = std::fgetc(fp);
    logmsg(0, "loadhost: line of %s longer than %d characters skipped", path, LINE_MAX_CHARS);
  }
}

void readsystemshosts(FILE *fp, const char *path) {
  char line[LINE_MAX_CHARS + 1];
  while (readhostline(fp, line, sizeof line, path)) {
    size_t pos = 0;
    std::string word = nextword(line, &pos);
    if (word.empty() || word[0] == '#') continue;
    HostEntry *e = inithost(word.c_str());
    if (e->status != HOST_NEW) {
      logmsg(2, "loadhost: Duplicate entry in %s for \"%s\" ignored", path, e->name.c_str());
      continue;
    }
    newneighbour(e);
    // The protocol field: the sixth word (time, device, speed, phone before it).
    for (int i = 0; i < 5; i++) e->protocols = nextword(line, &pos);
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
  char line[LINE_MAX_CHARS + 1];
  while (readhostline(fp, line, sizeof line, path)) {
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
      droplasthost();
    } else if (target[0] == '*') {
      logmsg(0, "loadhost: Wildcard \"%s\" not allowed for real name of host \"%s\"",
             target.c_str(), e->name.c_str());
      droplasthost();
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
  std::string path = joinpath(settext(settings.confdir), "systems");
  FILE *fp = safeopen(path.c_str(), "r", "t");
  if (fp == nullptr) {
    REPORTERR(path.c_str());
    FATALEXIT();
  }
  readsystemshosts(fp, path.c_str());
  std::fclose(fp);
}

void loadroutes() {
  std::string path = joinpath(settext(settings.confdir), "hostpath");
  FILE *fp = safeopen(path.c_str(), "r", "t");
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

// Cut the array to the count and sort it by name (sorting positions, then
// moving each entry once).
struct SortKey {
  uint64_t prefix;  // the first 8 folded bytes, most significant first
  uint32_t pos;
};

uint64_t sortprefix(const std::string &name) {
  uint64_t p = 0;
  for (size_t i = 0; i < 8; i++) {
    unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    p = (p << 8) | c;
  }
  return p;
}

void sorttable() {
  HostTable &t = hosttable;
  std::vector<SortKey> order(t.hosts.size());
  for (size_t i = 0; i < order.size(); i++)
    order[i] = SortKey{sortprefix(t.hosts[i].name), static_cast<uint32_t>(i)};
  // The prefixes order the names as the full comparison does; only equal
  // prefixes need the names themselves.
  const std::vector<HostEntry> &hosts = t.hosts;
  std::sort(order.begin(), order.end(), [&](const SortKey &a, const SortKey &b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return hostcmp(hosts[a.pos].name.c_str(), hosts[b.pos].name.c_str(), std::string::npos) < 0;
  });
  std::vector<HostEntry> sorted;
  sorted.reserve(order.size());
  for (const SortKey &k : order) sorted.push_back(std::move(t.hosts[k.pos]));
  t.hosts = std::move(sorted);
  t.capacity = t.hosts.size();
  std::vector<uint64_t>().swap(t.index);
}

// Neighbours whose work would share one spool directory: each one's queue
// stays its own (work file names carry the whole name), but old work and
// the directory's lock and failed-work file are common to them.
void warnshared() {
  std::map<std::string, std::vector<std::string>> bydir;
  for (const HostEntry &h : hosttable.hosts)
    if (h.status >= HOST_KNOWN && h.name[0] != '*') bydir[h.name.substr(0, 8)].push_back(h.name);
  for (const auto &d : bydir) {
    if (d.second.size() < 2) continue;
    std::string names;
    for (const std::string &n : d.second) names += (names.empty() ? "" : ", ") + n;
    logmsg(1, "loadhost: systems %s share the spool directory %s (the first 8 characters of "
              "their names); give them names that differ there", names.c_str(), d.first.c_str());
  }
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
  warnshared();
  for (size_t i = 0; i < t.hosts.size(); i++)
    logmsg(8, "loadhost: final entry %d is \"%s\" via \"%s\"", static_cast<int>(i),
           t.hosts[i].name.c_str(), t.hosts[i].via.c_str());
  return t.hosts.size();
}
