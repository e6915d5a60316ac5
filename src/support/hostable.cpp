// The host table's storage and lookups: inithost, searchname, findhost,
// checkname, walkhosts.  Loading lives in hostload.cpp.
#include "support/hostable.h"

#include <cstring>

#include "support/logging.h"

HostTable hosttable;

void resethosttable() { hosttable = HostTable(); }

namespace {

constexpr size_t FIRST_CAPACITY = 32;

inline unsigned char fold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

void ensureloaded() {
  if (!hosttable.loaded) loadhost();
}

}  // namespace

std::string hostfold(const char *name) {
  std::string key(name);
  for (char &c : key) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
  return key;
}

int hostcmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    unsigned char ca = fold(static_cast<unsigned char>(a[i]));
    unsigned char cb = fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == '\0') return 0;
  }
  return 0;
}

HostEntry *inithost(const char *name) {
  HostTable &t = hosttable;
  if (t.capacity == 0) {
    t.capacity = FIRST_CAPACITY;
    t.hosts.reserve(t.capacity);
    logmsg(5, "inithost: Allocated room for %d host entries", static_cast<int>(t.capacity));
  } else if (t.hosts.size() == t.capacity) {
    t.capacity *= 2;
    t.hosts.reserve(t.capacity);
    logmsg(5, "inithost: reallocated room for %d host entries", static_cast<int>(t.capacity));
  }

  // The index stands for the one-by-one search of the entries added so far.
  std::string key = hostfold(name);
  auto found = t.index.find(key);
  if (found != t.index.end()) return &t.hosts[found->second];

  HostEntry e;
  e.name = name;
  e.via = name;
  t.hosts.push_back(std::move(e));
  t.index.emplace(std::move(key), t.hosts.size() - 1);
  return &t.hosts.back();
}

HostEntry *searchname(const char *name, size_t namel) {
  ensureloaded();
  std::vector<HostEntry> &h = hosttable.hosts;
  long lower = 0;
  long upper = static_cast<long>(h.size()) - 1;
  while (lower <= upper) {
    long mid = (lower + upper) / 2;
    HostEntry &e = h[static_cast<size_t>(mid)];
    int hit = hostcmp(name, e.name.c_str(), namel);
    if (hit > 0) {
      lower = mid + 1;
    } else if (hit < 0 || e.name.size() > namel) {
      upper = mid - 1;
    } else {
      logmsg(8, "searchname: Looking for \"%s\" of length %d, found \"%s\" via \"%s\"",
             name, static_cast<int>(namel), e.name.c_str(), e.via.c_str());
      return &e;
    }
  }
  logmsg(8, "searchname: Looking for \"%s\", did not find it", name);
  return BADHOST;
}

HostEntry *findhost(const char *name) {
  size_t namel = std::strlen(name);
  if (namel < 8) namel = 8;
  HostEntry *e = searchname(name, namel);
  if (e != BADHOST && e->status >= HOST_KNOWN) return e;
  return BADHOST;
}

namespace {

// The lookups of checkname after its memory, in order.
HostEntry *checkforms(const char *name) {
  constexpr size_t WHOLE = CHECKNAME_MAX + 1;
  HostEntry *e = searchname(name, WHOLE);
  if (e != BADHOST) return e;

  const std::string &dom = hosttable.localdomain;
  size_t namel = std::strlen(name);
  if (namel > dom.size() && std::strcmp(name + namel - dom.size(), dom.c_str()) == 0 &&
      name[namel - dom.size() - 1] == '.') {
    e = searchname(name, namel - dom.size() - 1);
    if (e != BADHOST) return e;
  }

  if (namel + dom.size() + 2 < WHOLE) {
    std::string withdomain = std::string(name) + "." + dom;
    e = searchname(withdomain.c_str(), WHOLE);
    if (e != BADHOST) return e;
  }

  if (std::strchr(name, '.') == nullptr) return BADHOST;

  std::string wild = std::string("*.") + name;
  e = searchname(wild.c_str(), WHOLE);
  if (e != BADHOST) return e;
  for (const char *dot = std::strchr(name, '.'); dot != nullptr; dot = std::strchr(dot + 1, '.')) {
    wild = std::string("*") + dot;
    e = searchname(wild.c_str(), WHOLE);
    if (e != BADHOST) return e;
  }
  return BADHOST;
}

}  // namespace

HostEntry *checkname(const char *name) {
  if (name == nullptr || *name == '\0') {
    logmsg(0, "checkname: Invalid (missing) hostname passed");
    FATALEXIT();
  }
  HostTable &t = hosttable;
  if (t.haslast && t.lastname == name) return t.lastanswer;
  if (std::strlen(name) > CHECKNAME_MAX) {
    logmsg(0, "checkname: Host name \"%.*s...\" is longer than %d characters, not looked up",
           32, name, static_cast<int>(CHECKNAME_MAX));
    return BADHOST;
  }
  ensureloaded();
  t.lastname = name;
  t.lastanswer = checkforms(name);
  t.haslast = true;
  return t.lastanswer;
}

HostEntry *walkhosts(int first, int bound) {
  ensureloaded();
  HostTable &t = hosttable;
  if (first) t.walkpos = 0;
  while (t.walkpos < t.hosts.size()) {
    HostEntry &e = t.hosts[t.walkpos++];
    if (e.status > bound) return &e;
  }
  return BADHOST;
}
