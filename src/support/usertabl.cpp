/*
 * Loads the password table into a vector with one entry per user id, compared without regard to
 * letter case, and sorts it so checkuser can search it by halving. The mailbox user is added first
 * from the settings, then each passwd line fills or adds an entry through adduser; checkuser loads
 * the table on its first call.
 */
#include "support/usertabl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/files.h"
#include "support/logging.h"
#include "support/settings.h"

UserTable usertable;

void resetusertable() { usertable = UserTable(); }

namespace {
unsigned char foldupper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Read one line of at most max characters into buf (max + 1 bytes), without
// its line feed or the carriage return before it.  A longer line is read to
// its end and reported through toolong.  Returns false at end of file.
bool readline(FILE *f, char *buf, size_t max, bool &toolong) {
  size_t n = 0;
  int c;
  toolong = false;
  // Characters past max are not stored, so buf never overflows, but the loop still reads them up
  // to the line feed.
  while ((c = getc(f)) != EOF && c != '\n') {
    if (n < max)
      buf[n++] = static_cast<char>(c);
    else
      toolong = true;
  }
  // A last line without a line feed is still returned; only an empty read at end of file stops.
  if (c == EOF && n == 0 && !toolong) return false;
  if (n > 0 && buf[n - 1] == '\r' && !toolong) n--;
  buf[n] = '\0';
  return true;
}

// Apply one password file line (comments and empty lines already skipped).
void applyline(char *line, const std::string &path) {
  char *save = nullptr;
  char *uid = nextfield(line, &save);
  if (uid == nullptr) return;
  UserEntry *user = adduser(uid);
  // The password is set only by a line whose second field is present and not "*", so the mailbox
  // entry or a starred line does not count as a duplicate.
  if (user->password) {
    logmsg(0, "loaduser: Duplicate entry for '%s' in '%s' ignored", uid, path.c_str());
    return;
  }
  char *field = nextfield(nullptr, &save);
  if (field != nullptr && strcmp(field, "*") != 0) user->password = field;
  if ((field = nextfield(nullptr, &save)) != nullptr) user->number = field;
  nextfield(nullptr, &save);  // fourth field: not used
  if ((field = nextfield(nullptr, &save)) != nullptr) user->realname = field;
  if ((field = nextfield(nullptr, &save)) != nullptr) user->homedir = field;
  if ((field = nextfield(nullptr, &save)) != nullptr) user->shell = field;
}

// Cut the table to size, sort it and show it at level 8.
void finishload() {
  std::vector<UserEntry> &users = usertable.users;
  users.shrink_to_fit();
  // Sorting with the case-folding comparison that checkuser also uses keeps the binary search
  // consistent.
  std::sort(users.begin(), users.end(), [](const UserEntry &a, const UserEntry &b) {
    return usercmp(a.uid.c_str(), b.uid.c_str()) < 0;
  });
  for (size_t i = 0; i < users.size(); i++) {
    const UserEntry &u = users[i];
    logmsg(8, "loaduser: user[%zu] user id(%s) no(%s) name(%s) home directory(%s) shell(%s)", i,
           u.uid.c_str(), u.number ? u.number->c_str() : "NONE", u.realname.c_str(),
           u.homedir.c_str(), u.shell.c_str());
  }
  usertable.loaded = true;
}
}  // namespace

int usercmp(const char *a, const char *b) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  for (;; p++, q++) {
    unsigned char x = foldupper(*p), y = foldupper(*q);
    if (x != y) return x < y ? -1 : 1;
    if (x == '\0') return 0;
  }
}

UserEntry *adduser(const char *id) {
  for (UserEntry &u : usertable.users)
    if (usercmp(u.uid.c_str(), id) == 0) return &u;
  // Space for MAXUSERS entries is reserved once, so adding entries up to that count does not move
  // those whose pointers were already returned.
  if (usertable.users.empty()) usertable.users.reserve(MAXUSERS);
  UserEntry entry;
  entry.uid = id;
  entry.homedir = settext(settings.pubdir);
  usertable.users.push_back(std::move(entry));
  return &usertable.users.back();
}

size_t loaduser() {
  usertable.users.clear();
  // The local user comes first, named by the mailbox setting, taking name and home from the
  // settings when they are given; otherwise its home is pubdir.
  UserEntry *local = adduser(settext(settings.mailbox));
  if (settings.name) local->realname = *settings.name;
  if (settings.home) local->homedir = *settings.home;

  std::string path = joinpath(settext(settings.confdir), "passwd");
  FILE *f = fopen(path.c_str(), "r");
  // Without a password file the table still holds the local user and is marked loaded, so the file
  // is not tried again.
  if (f == nullptr) {
    logmsg(2, "loaduser: Cannot open password file %s", path.c_str());
    finishload();
    return UserElements();
  }
  char line[PASSWD_LINE_MAX + 1];
  bool toolong;
  while (readline(f, line, PASSWD_LINE_MAX, toolong)) {
    if (toolong) {
      logmsg(0, "loaduser: Line longer than %zu characters in %s ignored: %.20s...",
             PASSWD_LINE_MAX, path.c_str(), line);
      continue;
    }
    if (line[0] == '#' || line[0] == '\0') continue;
    applyline(line, path);
  }
  fclose(f);
  finishload();
  return UserElements();
}

UserEntry *checkuser(const char *id) {
  if (id == nullptr || *id == '\0') {
    logmsg(0, "checkuser: Invalid argument!");
    FATALEXIT();
  }
  logmsg(14, "checkuser: Searching for user id %s", id);
  if (!usertable.loaded) loaduser();
  std::vector<UserEntry> &users = usertable.users;
  // Binary search over the table that finishload sorted; with five entries the first probe is
  // index 2, and each miss halves the range.
  long lower = 0, upper = static_cast<long>(users.size()) - 1;
  while (lower <= upper) {
    long mid = (lower + upper) / 2;
    int hit = usercmp(id, users[mid].uid.c_str());
    if (hit > 0)
      lower = mid + 1;
    else if (hit < 0)
      upper = mid - 1;
    else
      return &users[mid];
  }
  return nullptr;
}
