// The host table: every host name this system knows.
//
// Entries come from, in this order: the local host (the nodename setting,
// HOST_SELF), the anonymous-caller entry "*anonymous" (HOST_KNOWN, only when
// the anonymouslogin setting is present), the first word of each line of the
// systems file (HOST_KNOWN neighbours), the routing file "hostpath" (routes,
// aliases and gateways) and the local mail domain (HOST_GATEWAY).  The first
// entry of a name wins; later ones are reported and ignored.
//
// The table is built by the first lookup (loadhost), sorted by name and then
// never changes shape: entry addresses stay valid for the life of the
// program.  Callers may change status, called, security and the contents of
// *stats; they never add or remove entries.
//
// Names compare without regard to ASCII letter case: byte by byte as
// unsigned values after turning a-z into A-Z (other bytes as they are).  The
// sort and every lookup use this comparison.
//
// Module state lives in `hosttable`; resethosttable() empties it so a test
// can load a fresh table (every HostEntry pointer held elsewhere, such as
// currentcall.hostp, becomes invalid).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/callstats.h"

struct SecurityEntry;

// The status of a host, signed 16-bit.  Below HOST_KNOWN: entries that are
// not real neighbours.  HOST_KNOWN and up: a neighbour that can call or be
// called; the call results are kept in the host status file, which accepts
// every value from 5 to 15 (10, 11 and 14 are never assigned here).
enum HostState : int16_t {
  HOST_NEW = 0,        // just created, not yet classified
  HOST_SELF = 1,       // the local host
  HOST_ROUTE = 2,      // mail for this name goes through via
  HOST_ALIAS = 3,      // this name is another name of via
  HOST_GATEWAY = 4,    // routing entry or the local mail domain, handled by via
  HOST_KNOWN = 5,      // systems-file neighbour or "*anonymous"; no call yet
  HOST_TALKING = 6,    // handshake succeeded, conversation under way
  HOST_CALLBACK = 7,   // the caller was told to call back
  HOST_DIALING = 8,    // dialing began (stays when set-up or dial fails)
  HOST_SCRIPT = 9,     // number answered (stays when script/handshake fails)
  HOST_DONE = 12,      // conversation ended with the hang-up exchange
  HOST_WRONGNAME = 13, // the remote gave another host name
  HOST_WRONGTIME = 15, // not called: outside its call time
};

struct HostEntry {
  std::string name;                 // the key of the table
  std::string via;                  // itself, or the host it goes through
  std::unique_ptr<CallStats> stats; // long-term record of real hosts, or none
  SecurityEntry *security = nullptr;// set by the permissions loader
  std::string protocols;            // protocol field of its systems line (neighbours)
  int16_t called = 0;               // 1 once a call reached the host this run
  HostState status = HOST_NEW;
};

// The value lookups return when they find nothing.
inline HostEntry *const BADHOST = nullptr;

// Longest name checkname() looks up, in characters.
constexpr size_t CHECKNAME_MAX = 127;

struct HostTable {
  std::vector<HostEntry> hosts;   // sorted by name once loaded
  size_t capacity = 0;            // room reported while loading (32, doubling)
  bool loaded = false;
  // While loading: an open-addressing table hashed on the folded name; a
  // slot holds the name's hash (high half) and its index into hosts + 1
  // (low half), 0 when free.  Dropped when the table is sorted.
  std::vector<uint64_t> index;
  std::string localdomain;        // derived from the domain setting
  // checkname's memory of the last name it was asked for and its answer.
  std::string lastname;
  bool haslast = false;
  HostEntry *lastanswer = nullptr;
  size_t walkpos = 0;             // walkhosts: index of the next candidate
};

extern HostTable hosttable;

// Empty the table and the lookup memories.
void resethosttable();

// Build the table from the settings (nodename, anonymouslogin, confdir,
// domain) and the systems and routing files.  Returns the count.  A systems
// file that cannot be opened, and the local domain "VELK", are failure
// exits; a missing routing file is only logged.
size_t loadhost();

// While loading: the entry named name, appended as HOST_NEW when absent.
// The pointer is valid until the next inithost().
HostEntry *inithost(const char *name);

// Binary search of the sorted table comparing at most namel characters; an
// entry matches when it agrees over namel characters and is no longer than
// namel.  BADHOST when nothing matches.
HostEntry *searchname(const char *name, size_t namel);

// The entry with exactly this name if it is a real host (status >=
// HOST_KNOWN), else BADHOST.
HostEntry *findhost(const char *name);

// The entry for name: its own, then the name with the local domain removed
// or added, then wildcard domains ("*.dom", longest suffix first).  A
// missing or empty name is a failure exit; a name longer than CHECKNAME_MAX
// is refused with a message (BADHOST).  Repeating the last name gives the
// last answer at once.
HostEntry *checkname(const char *name);

// Iterate over entries whose status is greater than bound: first != 0
// starts at the beginning of the table.  BADHOST at the end.
HostEntry *walkhosts(int first, int bound);

// The spool keeps a neighbour's work in a directory named after the first
// 8 characters of its name, so neighbours whose names agree there share
// it.  The other real hosts (status >= HOST_KNOWN) that share name's
// directory, in table order; loading the table warns about every such
// group at level 1.
std::vector<std::string> sharingworkdir(const std::string &name);

// While loading: remove the entry added last (a rejected routing line).
void droplasthost();

// Loading steps, exposed for tests and fuzzing: read the host names of an
// open systems file, or the routes of an open routing file, into the table
// being built (path only names the file in messages).
void readsystemshosts(FILE *fp, const char *path);
void readroutes(FILE *fp, const char *path);

// The comparison of the table: < 0, 0, > 0 as a sorts before, equals or
// after b, over at most n characters.
int hostcmp(const char *a, const char *b, size_t n);
