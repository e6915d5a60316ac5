// Permissions: which remote systems and which logins may do what.
//
// The permissions file "permissn" in the configuration directory holds one
// entry per logical line (KEYWORD=value words, "\" at the end of a line
// continues it).  LoadSecurity() reads it once at start, after the host
// table and before any connection, and builds one SecurityEntry per entry:
// each entry is attached to the user named by LOGNAME (UserEntry::security)
// and to every host named by MACHINE (HostEntry::security); the entry of
// MACHINE=OTHER serves every host without one of its own.  The local system
// gets an entry of its own that allows everything.  Entries live until the
// program ends (securitystate owns them; resetsecurity() drops them for
// tests).
//
// The checks made during a connection work on currentcall.cursecurity (the
// entry in force), which the login sets on the answering side and the
// systems-file scan sets (from GetSecurity) on the calling side.
//
// Paths: there are no drive letters on this system, so defaultdrive is the
// empty text and every configured directory and every checked name get the
// same (empty) prefix.  Paths are compared exactly as written: letter case
// is significant, so a grant on /pub says nothing about /PUB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct HostEntry;

// Access modes of a directory element and of a check.
enum AccessMode : int16_t { READ = 0, WRITE = 1 };

// One directory of an entry's dirlist.
struct DirAccess {
  std::string path;   // "/" as separator, no trailing "/"; the root is ""
  int16_t mode = READ;
  int16_t grant = 0;  // 1 granted, 0 denied
};

constexpr int SECURITY_LIST_MAX = 49;  // texts of a COMMANDS or VALIDATE list

struct SecurityEntry {
  std::vector<std::string> validate;  // empty: any host may use the login
  std::string myname;                 // name this system gives itself
  std::string pubdir;                 // public directory for "~/" paths
  std::vector<std::string> commands;  // programs its jobs may run (exec/commands.h)
  std::vector<DirAccess> dirlist;     // sorted by path, READ before WRITE
  bool request = false;               // the remote may ask for transfers
  bool sendfiles = false;             // offer our work when not the caller
  bool callback = false;              // the caller must be called back
  bool local = false;                 // the local system's own entry

  size_t dircount() const { return dirlist.size(); }
};

struct SecurityState {
  SecurityEntry *othersecurity = nullptr;  // entry of MACHINE=OTHER, or none
  std::string defaultdrive;                // prefix of paths without one: ""
  std::vector<std::unique_ptr<SecurityEntry>> entries;  // owns every entry
};

extern SecurityState securitystate;

// Forget every entry and the OTHER entry.  Users and hosts that still refer
// to entries must be reset too; tests call this between cases.
void resetsecurity();

// Read the permissions file.  Returns 1 on success, 0 on any error (logged;
// the caller ends the program).  The local host missing from the host table
// is a failure exit.
int LoadSecurity();

// Build and attach the entry of one logical line; path names the file in
// messages.  The line is changed in place.  Returns 1 when the entry had no
// error, else 0 (every error logged).
int InitEntry(char *line, const char *path);

// Whether keyword (any letter case) is one of the permissions file.
bool permissionkeyword(const std::string &keyword);

// Append one DirAccess per directory of the ":"-separated list (none: no
// change) to entry->dirlist, which has room for capacity elements; the
// room doubles when full.  Returns the capacity, or 0 on an error (a
// directory that does not expand, a duplicate).  A capacity of 0 given in
// is returned at once, so the first failure passes through later calls.
// The list is changed in place.
size_t InitDir(char *list, AccessMode mode, bool grant, SecurityEntry *entry,
               size_t capacity);

// The permissions for a host being called: its own entry, or the OTHER
// entry (which is then stored in the host and logged once), or none.
SecurityEntry *GetSecurity(HostEntry *host);

// May a caller logged in under the entry in force present itself as the
// host name?  1 yes, 0 no (no entry in force; name not in VALIDATE, letter
// case significant).
int HostAllowed(const char *name);

// Longest name ValidateFile accepts, in characters.
constexpr size_t VALIDATE_NAME_MAX = 79;

// The name as the kernel reads it: "//" counts as "/" and a "." component
// names the directory it stands in, so both are dropped ("/pub//a/./b" is
// "/pub/a/b").  A name that ends in "/" or "/." keeps one "/" at its end;
// ".." components are left as they are (ValidateFile refuses them).
std::string normalizepath(const char *name);

// Where a granted name lies: the directory of the element that granted
// it and the rest of the (normalised) name below that directory.  The
// file must be opened through that directory without following any link
// (security/confine.h), so that what is opened is what was checked.
struct GrantedPath {
  std::string name;   // the normalised name that was checked
  std::string base;   // the granting directory ("/" for the root); empty:
                      // the local entry, which confines nothing
  std::string below;  // name relative to base, no leading "/"
};

// May the remote read (READ) or write (WRITE) the local file name ("/" as
// separator) on its own initiative?  1 granted, 0 refused (reason logged).
// Names of 80 characters or more, and names containing "..", are refused.
// The name is normalised first, then the nearest enclosing directory with
// an element for the mode decides.  When granted, and granted is given, it
// receives where the name lies.  No entry in force is a program error
// (failure exit).
int ValidateFile(const char *name, AccessMode mode, GrantedPath *granted = nullptr);
