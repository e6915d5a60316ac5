/*
 * Receives a file into a temporary copy and gives it its final name only when whole, keeping all
 * its state in xferctx().target and the flags receiving and usetemp. checkreceive opens the
 * destination directory and checks the final name and free space, then makecopy (or resumereceive,
 * for a copy kept from a cut-off transfer) writes the copy's record and opens the copy. While data
 * arrives, overlimit and overreserve decide whether it can be kept. At the end, placereceived
 * renames the copy into place, keepreceived keeps it for a restart, or discardreceived removes it;
 * each of these also drops the copy's record.
 */
#include "transfer/receive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "connect/currentcall.h"
#include "security/confine.h"
#include "support/logging.h"
#include "support/settings.h"
#include "transfer/partial.h"
#include "transfer/spoollimits.h"
#include "transfer/tempfile.h"
#include "transfer/xfercontext.h"

// The words for a check result, used in log lines such as placereceived's; "?" only for a value
// outside the listed cases.
const char *checktext(ReceiveCheck check) {
  switch (check) {
    case ReceiveCheck::ok: return "ok";
    case ReceiveCheck::link: return "a symbolic link is on the way";
    case ReceiveCheck::missingdir: return "its directory does not exist";
    case ReceiveCheck::baddir: return "its directory cannot be opened or created";
    case ReceiveCheck::isdir: return "the name is a directory";
    case ReceiveCheck::notregular: return "the name is not a regular file";
    case ReceiveCheck::readonly: return "the file may not be written";
    case ReceiveCheck::exists: return "a file of that name exists";
    case ReceiveCheck::nospace: return "the file system is below its free-space reserve";
    case ReceiveCheck::notemp: return "no temporary file can be created";
    case ReceiveCheck::nobuffer: return "the file cannot be buffered";
  }
  return "?";
}

namespace {

// Resets every target field, the record name included, so droprecord must run before it while
// partialfd and the name are still there.
void closetarget() {
  ReceiveTarget &t = xferctx().target;
  if (t.dirfd >= 0) close(t.dirfd);
  if (t.partialfd >= 0) close(t.partialfd);
  t = ReceiveTarget();
}

// May the existing name be replaced, as an open for writing would allow?
// A file that no one may write is read-only by intent: it is kept even
// when this process could override its mode.
ReceiveCheck checkfinal(int dirfd, const std::string &last) {
  struct stat st;
  // AT_SYMLINK_NOFOLLOW makes a link at the final name show as a link rather than as its target; a
  // missing name is fine, and any other error refuses it.
  if (fstatat(dirfd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? ReceiveCheck::ok : ReceiveCheck::baddir;
  // With noreplace, an entry of any kind under that name refuses it.
  if (xferctx().target.noreplace) return ReceiveCheck::exists;
  if (S_ISLNK(st.st_mode)) return ReceiveCheck::link;
  if (S_ISDIR(st.st_mode)) return ReceiveCheck::isdir;
  if (!S_ISREG(st.st_mode)) return ReceiveCheck::notregular;
  // No write bit for anyone means the file is kept even if this process could write it anyway.
  if ((st.st_mode & 0222) == 0) return ReceiveCheck::readonly;
  // The open has no O_TRUNC, so it tests writability without touching the contents; ELOOP means a
  // link appeared at the name after the fstatat.
  int fd = openat(dirfd, last.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? ReceiveCheck::link : ReceiveCheck::readonly;
  close(fd);
  return ReceiveCheck::ok;
}

// A directory with no write bits is refused; an fstat that fails lets it pass.
ReceiveCheck checkdir(int dirfd) {
  struct stat st;
  if (fstat(dirfd, &st) == 0 && (st.st_mode & 0222) == 0) return ReceiveCheck::readonly;
  return ReceiveCheck::ok;
}

// The last component of plan.below is the file; the part before it is opened as a directory
// beneath plan.base.
ReceiveCheck opendestination(const ReceivePlan &plan) {
  std::string dir, last;
  splitlast(plan.below, &dir, &last);
  // An empty, "." or ".." last component names a directory, never a file.
  if (last.empty() || last == "." || last == "..") return ReceiveCheck::isdir;
  int fd = opendirbeneath(plan.base.c_str(), dir.c_str(), plan.confine, plan.dirmode);
  if (fd < 0) {
    if (errno == ELOOP) return ReceiveCheck::link;
    if (errno == ENOENT) return ReceiveCheck::missingdir;
    return ReceiveCheck::baddir;
  }
  // Stored before the name is checked, so closetarget closes the descriptor even when the name is
  // refused.
  xferctx().target.dirfd = fd;
  xferctx().target.last = last;
  ReceiveCheck c = checkfinal(fd, last);
  if (c == ReceiveCheck::ok && !plan.spooltemp) c = checkdir(fd);
  return c;
}

// Removes the copy's record, once the copy has its final name or is gone.
void droprecord() {
  ReceiveTarget &t = xferctx().target;
  if (t.partialfd >= 0 && !t.record.empty()) unlinkat(t.partialfd, t.record.c_str(), 0);
  t.record.clear();
}

}  // namespace

// Needs the directory that checkreceive opened; ".partial" is opened on first use and kept in the
// target.
ReceiveCheck makecopy() {
  ReceiveTarget &t = xferctx().target;
  if (t.dirfd < 0) return ReceiveCheck::notemp;
  if (t.partialfd < 0) t.partialfd = openpartialdir();
  if (t.partialfd < 0) return ReceiveCheck::notemp;
  // The copy stays out of the users' sight unless a rename from the spool
  // cannot reach its final name.
  bool inspool = t.spoolfile || samemount(t.partialfd, t.dirfd);
  // placereceived renames from tempdirfd, so this choice also fixes where the copy is moved from.
  t.tempdirfd = inspool ? t.partialfd : t.dirfd;
  PartialRecord record;
  record.system = currentcall.remotename;
  record.from = xferctx().xfercmd.fromfile;
  // The sender's spool name is recorded only for an S command whose spool name is not "D.0";
  // otherwise temp stays "".
  if (xferctx().xfercmd.verb == 'S' && strcmp(xferctx().xfercmd.spoolfile, "D.0") != 0)
    record.temp = xferctx().xfercmd.spoolfile;
  record.to = xferctx().localname;
  // Inside the spool the record names the copy bare; in the destination directory it gets t.shown
  // as a prefix, matching the full path the record's "copy" key holds.
  int fd = createpartial(t.partialfd, t.tempdirfd, inspool ? "" : t.shown, &record, &t.templast,
                         &t.record);
  if (fd < 0) return ReceiveCheck::notemp;
  // For example, spooldir "/var/spool/uucp" and copy "TMPxxxxxxxx.$$$" give
  // "/var/spool/uucp/.partial/TMPxxxxxxxx.$$$".
  std::string where = inspool ? std::string(settext(settings.spooldir)) + "/" + PARTIAL_DIR + "/"
                               : t.shown;
  snprintf(xferctx().tempname, sizeof xferctx().tempname, "%s%s", where.c_str(), t.templast.c_str());
  xferctx().xferfile = fdopen(fd, "wb");
  // Without a stream, the copy and its record are both removed, leaving nothing behind.
  if (xferctx().xferfile == nullptr) {
    close(fd);
    unlinkat(t.tempdirfd, t.templast.c_str(), 0);
    droprecord();
    return ReceiveCheck::notemp;
  }
  // Set before setvbuf so that a nobuffer result, which openreceive discards, removes the copy.
  xferctx().receiving = true;
  xferctx().usetemp = true;
  if (setvbuf(xferctx().xferfile, nullptr, _IOFBF, static_cast<size_t>(settings.transferbuffer)) != 0)
    return ReceiveCheck::nobuffer;
  return ReceiveCheck::ok;
}

// Kept copies live only in ".partial", so resuming applies only where the copy would be made
// there. On success the copy is opened for appending and *held is its size: with 40960 bytes held
// and 100000 announced, the transfer goes on from 40960.
bool resumereceive(uint64_t announced, uint64_t *held) {
  ReceiveTarget &t = xferctx().target;
  if (t.dirfd < 0) return false;
  if (t.partialfd < 0) t.partialfd = openpartialdir();
  if (t.partialfd < 0 || !(t.spoolfile || samemount(t.partialfd, t.dirfd))) return false;
  std::string copy, record;
  if (!resumepartial(t.partialfd, currentcall.remotename, xferctx().cmdline, &copy, &record)) return false;
  int fd = openat(t.partialfd, copy.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  // A copy larger than the announced size cannot be this file, so it and its record are removed.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > announced) {
    logmsg(0, "resumereceive: the copy %s/%s kept for \"%s\" does not fit it, removed", PARTIAL_DIR,
           copy.c_str(), xferctx().cmdline);
    if (fd >= 0) close(fd);
    unlinkat(t.partialfd, copy.c_str(), 0);
    unlinkat(t.partialfd, record.c_str(), 0);
    return false;
  }
  xferctx().xferfile = fdopen(fd, "ab");
  if (xferctx().xferfile == nullptr) {
    close(fd);
    return false;
  }
  // The same target fields as makecopy's in-spool case, so placereceived and discardreceived act
  // on this copy.
  t.tempdirfd = t.partialfd;
  t.templast = copy;
  t.record = record;
  snprintf(xferctx().tempname, sizeof xferctx().tempname, "%s/%s/%s", settext(settings.spooldir),
           PARTIAL_DIR, copy.c_str());
  xferctx().receiving = true;
  xferctx().usetemp = true;
  setvbuf(xferctx().xferfile, nullptr, _IOFBF, static_cast<size_t>(settings.transferbuffer));
  *held = static_cast<uint64_t>(st.st_size);
  return true;
}

// Only a copy in ".partial" that has a record and has not gone over maxsize is kept.
bool keepreceived() {
  ReceiveTarget &t = xferctx().target;
  if (!xferctx().receiving || !xferctx().usetemp || xferctx().xferfile == nullptr || t.toolarge ||
      t.partialfd < 0 || t.tempdirfd != t.partialfd || t.record.empty())
    return false;
  // The data is on disk before the kept record that names it is written.
  if (fflush(xferctx().xferfile) != 0 || fsync(fileno(xferctx().xferfile)) != 0) return false;
  PartialRecord record;
  record.system = currentcall.remotename;
  record.from = xferctx().xfercmd.fromfile;
  record.temp = xferctx().xfercmd.spoolfile;
  record.to = xferctx().localname;
  record.copy = t.templast;
  if (!keeppartial(t.partialfd, t.record, record, xferctx().cmdline)) return false;
  fclose(xferctx().xferfile);
  xferctx().xferfile = nullptr;
  // With receiving and usetemp cleared, a later discardreceived neither closes nor removes the
  // kept copy.
  xferctx().receiving = false;
  xferctx().usetemp = false;
  t.record.clear();
  closetarget();
  return true;
}

ReceiveCheck checkreceive(const ReceivePlan &plan) {
  // Releases any earlier target before the plan's fields are copied in.
  closetarget();
  xferctx().target.mode = plan.filemode;
  xferctx().target.maxsize = plan.maxsize;
  xferctx().target.spoolfile = plan.spooltemp;
  xferctx().target.shown = plan.shown;
  xferctx().target.noreplace = plan.noreplace;
  ReceiveCheck c = opendestination(plan);
  if (c == ReceiveCheck::ok && plan.checkspace) {
    uint64_t avail = UINT64_MAX, need = 0;  // as they are when it cannot be asked
    if (belowreserve(xferctx().target.dirfd, spoollimits(), &avail, &need)) {
      logmsg(0, "openreceive: %llu bytes free, %llu must remain",
             static_cast<unsigned long long>(avail), static_cast<unsigned long long>(need));
      c = ReceiveCheck::nospace;
    } else if (plan.announced > avail - need) {
      logmsg(0, "openreceive: %llu bytes announced, %llu bytes free, %llu must remain",
             static_cast<unsigned long long>(plan.announced),
             static_cast<unsigned long long>(avail), static_cast<unsigned long long>(need));
      c = ReceiveCheck::nospace;
    }
    // Tells overreserve to keep watching the space while data arrives.
    xferctx().target.checkspace = true;
  }
  if (c != ReceiveCheck::ok) discardreceived();
  return c;
}

ReceiveCheck openreceive(const ReceivePlan &plan) {
  ReceiveCheck c = checkreceive(plan);
  if (c == ReceiveCheck::ok) c = makecopy();
  // Also covers a makecopy failure; discarding twice does no harm, because the first call resets
  // everything.
  if (c != ReceiveCheck::ok) discardreceived();
  return c;
}

// Returns 0 when placed; 1 when the mode or the close failed, with errno set; 2 when the name is
// refused or the rename fails, with usetemp still set so that discardreceived removes the copy.
int placereceived() {
  ReceiveTarget &t = xferctx().target;
  int bad = fchmod(fileno(xferctx().xferfile), t.mode);
  // The fchmod errno is saved before the close can change it; the close's errno is used only when
  // the fchmod succeeded.
  int e = errno;
  if ((t.latesync ? closeflushed(xferctx().xferfile) : closesynced(xferctx().xferfile)) != 0 && bad == 0) {
    bad = -1;
    e = errno;
  }
  xferctx().xferfile = nullptr;
  xferctx().receiving = false;
  if (bad != 0) {
    errno = e;
    return 1;
  }
  // The name was checked before "SY"; whatever took it meanwhile is kept.
  ReceiveCheck c = checkfinal(t.dirfd, t.last);
  if (c != ReceiveCheck::ok) {
    logmsg(0, "placereceived: %s: %s", xferctx().localname, checktext(c));
    // Only a directory gives EISDIR; every other refusal gives EACCES.
    errno = c == ReceiveCheck::isdir ? EISDIR : EACCES;
    return 2;
  }
  // A file that must not be replaced keeps its name even when it appeared
  // after the check above.
  unsigned flags = t.noreplace ? RENAME_NOREPLACE : 0;
  if (renameat2(t.tempdirfd, t.templast.c_str(), t.dirfd, t.last.c_str(), flags) != 0) {
    if (errno == EEXIST) logmsg(0, "placereceived: %s: %s", xferctx().localname, checktext(ReceiveCheck::exists));
    return 2;
  }
  // Cleared only after the rename, so that no failure path loses track of the copy.
  xferctx().usetemp = false;
  droprecord();
  // Without latesync, the directory is synced here so that the new name persists.
  if (!t.latesync) syncdir(t.dirfd, true);
  closetarget();
  return 0;
}

void discardreceived() {
  // Only a stream opened for receiving is closed, never a file being sent.
  if (xferctx().xferfile != nullptr && xferctx().receiving) {
    fclose(xferctx().xferfile);
    xferctx().xferfile = nullptr;
  }
  xferctx().receiving = false;
  if (xferctx().usetemp && xferctx().target.tempdirfd >= 0)
    unlinkat(xferctx().target.tempdirfd, xferctx().target.templast.c_str(), 0);
  xferctx().usetemp = false;
  droprecord();
  closetarget();
}

// True once the data would take the file system below its reserve; it stays true. The file system
// is asked only when written + more reaches spacecheckat. For example, with 1000 bytes of room, a
// SPACE_CHECK_STEP above 500, 2000 written and 100 more, the next check comes at 2500.
bool overreserve(uint64_t more) {
  ReceiveTarget &t = xferctx().target;
  if (!t.checkspace || t.nospace) return t.nospace;
  uint64_t written = xferctx().filebytes;
  if (written + more < t.spacecheckat) return false;
  // Free space counts what reached the file system, not what is buffered.
  fflush(xferctx().xferfile);
  uint64_t avail = UINT64_MAX, need = 0;  // as they are when it cannot be asked
  belowreserve(t.dirfd, spoollimits(), &avail, &need);
  uint64_t room = avail > need ? avail - need : 0;
  if (more <= room) {
    uint64_t step = room / 2 < SPACE_CHECK_STEP ? room / 2 : SPACE_CHECK_STEP;
    t.spacecheckat = written + (step > more ? step : more);
    return false;
  }
  t.nospace = true;
  logmsg(0, "rdata: %s would take the file system below its free-space reserve "
            "(%llu bytes free, %llu must remain), not kept",
         xferctx().localname, static_cast<unsigned long long>(avail),
         static_cast<unsigned long long>(need));
  // Give the space back now rather than when the data has ended.
  if (ftruncate(fileno(xferctx().xferfile), 0) != 0) REPORTERR(xferctx().tempname);
  rewind(xferctx().xferfile);
  return true;
}

bool overlimit(uint64_t more) {
  ReceiveTarget &t = xferctx().target;
  // A maxsize of 0 means no limit; toolarge is sticky, so the log line appears once and
  // keepreceived refuses the copy.
  if (t.maxsize == 0) return false;
  if (!t.toolarge && static_cast<uint64_t>(xferctx().filebytes) + more > t.maxsize) {
    t.toolarge = true;
    logmsg(0, "rdata: %s is larger than the %llu bytes allowed, not kept", xferctx().localname,
           static_cast<unsigned long long>(t.maxsize));
  }
  return t.toolarge;
}
