/*
 * Wraps the system's directory stream in a DIR record that also holds a name pattern, a stored
 * open error and an open/closed marker. opendir splits the joined path into a directory part and a
 * name part. readdir skips entries until one is visible, matches the pattern and is a regular
 * file, then copies it into the record's single entry. closedir marks the record closed, closes
 * the stream and frees the record.
 */
#include "support/ndir.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "support/logging.h"

namespace ndir {

namespace {
bool isplainfile(::DIR *search, const struct dirent *d) {
  // d_type is used when the file system fills it in; otherwise fstatat without following links
  // decides, so a symbolic link is never taken as a plain file.
  if (d->d_type != DT_UNKNOWN) return d->d_type == DT_REG;
  struct stat st;
  if (fstatat(dirfd(search), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode);
}

bool wanted(const DIR *search, const struct dirent *d) {
  if (d->d_name[0] == '.') return false;  // hidden, and "." and ".."
  if (search->pattern.empty()) return true;
  return fnmatch(search->pattern.c_str(), d->d_name, 0) == 0;
}
}  // namespace

DIR *opendir(const char *directory, const char *pattern) {
  std::string path = directory;
  if (!(pattern[0] == '/' && !path.empty() && path.back() == '/')) path += '/';
  path += pattern;

  size_t slash = path.rfind('/');
  std::string dirpart = slash == 0 ? "/" : path.substr(0, slash);
  std::string namepart = path.substr(slash + 1);

  DIR *search = new DIR;
  if (namepart != "*.*" && namepart != "*") search->pattern = namepart;
  search->search = ::opendir(dirpart.c_str());
  // Only a missing directory yields nullptr; any other open error is kept in pending, so the first
  // readdir reports it and exits.
  if (search->search == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) {
      delete search;
      return nullptr;
    }
    search->pending = errno;
  }
  memcpy(search->marker, "DIR", 4);
  return search;
}

DirEntry *readdir(DIR *search) {
  // A null search, or one whose marker is not "DIR", is treated as a failure exit.
  if (search == nullptr || memcmp(search->marker, "DIR", 4) != 0) {
    logmsg(0, "Unexpected readdir call; no search in progress");
    FATALEXIT();
  }
  if (search->pending != 0) {
    errno = search->pending;
    REPORTERR("readdir");
    FATALEXIT();
  }
  for (;;) {
    errno = 0;
    struct dirent *d = ::readdir(search->search);
    if (d == nullptr) {
      if (errno == 0) return nullptr;
      REPORTERR("readdir");
      FATALEXIT();
    }
    if (!wanted(search, d) || !isplainfile(search->search, d)) continue;
    DirEntry &e = search->entry;
    size_t len = strnlen(d->d_name, NAME_MAXLEN);
    memcpy(e.d_name, d->d_name, len);
    e.d_name[len] = '\0';
    e.d_ino = -1;
    e.d_off = -1;
    e.d_namlen = static_cast<int16_t>(len);
    // For a 5-byte name, ((5+4)/4)*4+8 gives 16.
    e.d_reclen = static_cast<int16_t>(((len + 4) / 4) * 4 + 8);
    return &e;
  }
}

void closedir(DIR *search) {
  if (search == nullptr) return;
  memcpy(search->marker, "XXX", 4);
  if (search->search != nullptr) ::closedir(search->search);
  delete search;
}

}  // namespace ndir
