// The user table: accounts that may log in over a serial line, and the
// home directories that "~user/" paths refer to.
//
// The table is read from the password file "passwd" in the configuration
// directory by the first checkuser() call and then kept, sorted by user
// id, until the program ends; the file is never read again.  It always
// holds the local user (the "mailbox" setting, with the "name" and "home"
// settings as full name and home directory).  User ids compare without
// regard to ASCII letter case (letters folded to upper case, then bytes
// as unsigned values).  Entries are never removed; only their security
// field changes after loading (set by the permissions loader).
//
// Password file lines: uid:password:number:(ignored):full name:home:shell.
// "#" in the first column starts a comment; empty lines and lines with an
// empty user id are skipped.  A field that starts with a drive letter,
// ":" and "/" or "\" keeps that colon.  Lines longer than 511 characters
// are refused with a message (the rest of the line is never read as a
// line of its own).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct SecurityEntry;

struct UserEntry {
  std::string uid;                      // as spelled where it was created
  std::optional<std::string> number;    // third field, for the debug listing
  std::optional<std::string> password;  // none: no password line seen
  std::string realname = "????";
  std::string homedir;                  // default: the pubdir setting
  std::string shell = "uucp";           // "uucp" or a command line to run
  SecurityEntry *security = nullptr;    // permissions whose LOGNAME is uid
};

constexpr size_t MAXUSERS = 100;      // initial room; the table grows past it
constexpr size_t PASSWD_LINE_MAX = 511;

struct UserTable {
  std::vector<UserEntry> users;  // sorted by uid once loaded
  bool loaded = false;
};

extern UserTable usertable;

// Back to the empty, unloaded table.
void resetusertable();

// Number of entries (UserElements).
inline size_t UserElements() { return usertable.users.size(); }

// The entry whose uid equals id without regard to case, or nullptr.  Loads
// the table on first use.  An absent or empty id is a program error
// (failure exit).  The entry stays valid until resetusertable().
UserEntry *checkuser(const char *id);

// Build the table from the settings and the password file; returns the
// number of entries.  A missing password file is not an error.
size_t loaduser();

// The entry for id (case ignored), added with the defaults when there is
// none.  Only for loading: the reference is valid until the next adduser.
UserEntry *adduser(const char *id);

// Compare user ids: ASCII letters folded to upper case, then unsigned bytes.
int usercmp(const char *a, const char *b);

// Split a ":"-separated text in place.  nextfield(text, &save) returns the
// first field of text; nextfield(nullptr, &save) returns the next one.
// The separating ":" is overwritten with a terminator.  Returns nullptr for
// an empty field and once the text is used up (every later call too).  A
// field that begins with a letter, ":" and "/" or "\" keeps that ":" (a
// drive letter), so "c:/x:y" gives "c:/x" and "y".
char *nextfield(char *text, char **save);
