// The host table's storage and lookups: inithost, searchname, findhost,
// checkname, walkhosts.  Loading lives in hostload.cpp.
#include "support/hostable.h"

#include <cstring>

#include "support/logging.h"

HostTable hosttable;

void resethosttable() { hosttable = HostTable(); }

namespace {

constexpr size_t FIRST_CAPACITY = 32;

// a-z to A-Z, every other byte as it is.
struct FoldTable {
  unsigned char map[256];
  FoldTable() {
    // Only the 26 lowercase ASCII letters change, so the folding never depends on the locale.
    for (int c = 0; c < 256; c++) map[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
};
const FoldTable folds;

inline unsigned char fold(unsigned char c) { return folds.map[c]; }

// Each folded byte is xored into h before the multiply, so names that differ only in letter case
// get the same hash.
uint32_t foldhash(const char *name) {
  uint32_t h = 2166136261u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
    h = (h ^ fold(*p)) * 16777619u;
  return h;
}

inline uint32_t slothost(uint64_t v) { return static_cast<uint32_t>(v); }

// The slot of name (of the given hash) in the loading index: its own, or
// the free one where it belongs.
size_t indexslot(const char *name, uint32_t hash) {
  const std::vector<uint64_t> &idx = hosttable.index;
  size_t mask = idx.size() - 1;
  // Linear probing starts at hash & mask and wraps, which needs a power-of-two index size.
  // growindex keeps the index under half full before each insert, so the probe always reaches a
  // free slot.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    uint64_t v = idx[i];
    if (v == 0) return i;
    // The stored hash is compared first, so the name comparison runs only when the hashes agree.
    if ((v >> 32) == hash &&
        hostcmp(hosttable.hosts[slothost(v) - 1].name.c_str(), name, std::string::npos) == 0)
      return i;
  }
}

inline uint64_t slotvalue(uint32_t hash, size_t pos) {
  // Storing the position plus 1 keeps 0 free as the empty marker: position 0 with hash 0x10 is
  // stored as 0x1000000001.
  return (static_cast<uint64_t>(hash) << 32) | static_cast<uint32_t>(pos + 1);
}

// Keep the index at most half full.
void growindex() {
  HostTable &t = hosttable;
  // Example: 32 hosts in 64 slots need 66 slots for one more host, so the index grows to 128 slots
  // and each used slot is placed again from its stored hash.
  if ((t.hosts.size() + 1) * 2 <= t.index.size()) return;
  size_t size = t.index.empty() ? 2 * FIRST_CAPACITY : 2 * t.index.size();
  std::vector<uint64_t> old;
  old.swap(t.index);
  t.index.assign(size, 0);
  for (uint64_t v : old) {
    if (v == 0) continue;
    size_t mask = size - 1;
    size_t i = (v >> 32) & mask;
    while (t.index[i] != 0) i = (i + 1) & mask;
    t.index[i] = v;
  }
}

void ensureloaded() {
  if (!hosttable.loaded) loadhost();
}

}  // namespace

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
    // reserve may move the entries, which is why a pointer returned by inithost lasts only until
    // the next call.
    t.hosts.reserve(t.capacity);
    logmsg(5, "inithost: reallocated room for %d host entries", static_cast<int>(t.capacity));
  }

  // The index stands for the one-by-one search of the entries added so far.
  growindex();
  uint32_t hash = foldhash(name);
  size_t slot = indexslot(name, hash);
  // A name that is already present, in any letter case, returns the existing entry, so the first
  // source of a name wins.
  if (t.index[slot] != 0) return &t.hosts[slothost(t.index[slot]) - 1];

  HostEntry e;
  e.name = name;
  e.via = name;
  t.hosts.push_back(std::move(e));
  t.index[slot] = slotvalue(hash, t.hosts.size() - 1);
  return &t.hosts.back();
}

void droplasthost() {
  HostTable &t = hosttable;
  // Nothing was indexed after the last entry, so no other name's probe
  // passes its slot: freeing the slot is exact.
  const char *name = t.hosts.back().name.c_str();
  t.index[indexslot(name, foldhash(name))] = 0;
  t.hosts.pop_back();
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
  // Lengths under 8 are raised to 8. hostcmp stops where both names end, so a short name still
  // needs an exact match.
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
  // The domain is stripped only when it follows a dot at the end: with domain "dom", "a.b.dom" has
  // namel 7 and is searched over its first 3 characters, "a.b".
  if (namel > dom.size() && std::strcmp(name + namel - dom.size(), dom.c_str()) == 0 &&
      name[namel - dom.size() - 1] == '.') {
    e = searchname(name, namel - dom.size() - 1);
    if (e != BADHOST) return e;
  }

  // The domain is added only when the longer name stays within CHECKNAME_MAX.
  if (namel + dom.size() + 2 < WHOLE) {
    std::string withdomain = std::string(name) + "." + dom;
    e = searchname(withdomain.c_str(), WHOLE);
    if (e != BADHOST) return e;
  }

  if (std::strchr(name, '.') == nullptr) return BADHOST;

  // For "a.b.c" the wildcards tried are "*.a.b.c", "*.b.c" and then "*.c", longest first. A name
  // with no dot gets no wildcard search.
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
  // The memory is checked before the length check and before loading, and a remembered BADHOST is
  // returned as well. Names over the limit are never remembered.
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
    // walkpos moves past the entry it returns, so the next call with first == 0 goes on after it.
    HostEntry &e = t.hosts[t.walkpos++];
    if (e.status > bound) return &e;
  }
  return BADHOST;
}

std::vector<std::string> sharingworkdir(const std::string &name) {
  std::vector<std::string> out;
  if (name.size() < 8) return out;
  loadhost();
  // The name[0] test skips wildcard entries and "*anonymous". The 8-character prefix comparison
  // uses std::string::compare, so letter case counts here.
  for (const HostEntry &h : hosttable.hosts)
    if (h.status >= HOST_KNOWN && h.name[0] != '*' && h.name != name &&
        h.name.compare(0, 8, name, 0, 8) == 0)
      out.push_back(h.name);
  return out;
}
