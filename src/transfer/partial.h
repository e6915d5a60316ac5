// Partial copies of files being received.
//
// A file being received is written as a copy under a temporary name
// ("TMP", eight random letters or figures, ".$$$") and renamed to its
// final name only when it is complete.  The copy is made in the spool's
// directory ".partial" (mode 0700, the spool owner's alone), never where
// users read; only when the final name lies on another mount, where a
// rename from the spool cannot reach, is it made in the destination
// directory itself.
//
// Before the copy exists, a record of it is written in ".partial" under
// the name "R.<pid>.<copy name>" (pid: the receiving process).  It holds
// one "key value" line each (control characters, blanks and bytes of
// 0x80 and above written as \xHH):
//     system  the neighbour the file comes from
//     from    the sender's name of the file
//     temp    the sender's spool name for it ("" when it gave none)
//     to      the final local name
//     copy    the copy: its name in ".partial", or a full path when it
//             lies in the destination directory
// The record goes when the copy has taken its final name or has been
// removed.  A run that was killed leaves both behind: sweeppartial(),
// run as uucico starts, removes the copies and records of processes that
// no longer run (and copies in ".partial" that no record names once they
// are a day old), with a log line each.
#pragma once

#include <sys/types.h>

#include <string>

constexpr const char PARTIAL_DIR[] = ".partial";

struct PartialRecord {
  std::string system, from, temp, to, copy;
};

// The record's text, and the record read back from it (false when a key
// is missing).
std::string formatpartial(const PartialRecord &record);
bool parsepartial(const std::string &text, PartialRecord *record);

// The spool's directory of partial copies (relative to the working
// directory, the spool), made 0700 when missing; an O_PATH descriptor or
// -1 with errno.
int openpartialdir();

// True when the directories dirfd and otherfd lie on one mount (a rename
// between them can work).
bool samemount(int dirfd, int otherfd);

// Writes the record for a new copy and then creates the copy (0600,
// exclusively) in copydirfd: record->copy is filled in with the copy's
// name (or copyprefix and the name, when copyprefix is not empty).  The
// copy's descriptor, or -1 with errno (nothing is left behind).  The
// copy's name goes to *copyname and the record's to *recordname.
int createpartial(int partialfd, int copydirfd, const std::string &copyprefix,
                  PartialRecord *record, std::string *copyname, std::string *recordname);

// "R.<pid>.<copy name>" of a record name: the pid and the copy name.
bool partialrecordof(const std::string &name, pid_t *pid, std::string *copyname);

// Restart.  A copy cut off by a lost line may be kept so that the next
// offer of the same file goes on from where it stopped: "K.<copy name>"
// in ".partial" then holds the copy's record and, under the key "line",
// the whole S command that brought it.  The sweep keeps such a copy for
// RESTART_KEEP seconds after its cut, then removes it and its record.
constexpr long RESTART_KEEP = 7L * 24 * 60 * 60;

// Writes the kept record for the copy (synced) and then removes the
// copy's own record; false (the own record left) when it cannot be
// written.
bool keeppartial(int partialfd, const std::string &recordname, const PartialRecord &record,
                 const std::string &line);

// Finds the copy kept for this system and S command and takes it over:
// its kept record becomes the record "R.<pid>.<copy name>" of this
// process.  True with *copyname and *recordname set.
bool resumepartial(int partialfd, const std::string &system, const std::string &line,
                   std::string *copyname, std::string *recordname);

// Already received.  A file received whole whose "CY" the sender may not
// have seen (the line can drop right after it) is recorded, before "CY"
// goes, as "W.XXXXXXXX" (8 random letters or figures) in ".partial": the keys "system" and "line" (the
// whole S or E command, size included).  The record goes as soon as the
// sender's next message shows it read "CY"; otherwise the next offer of
// the same command from the same system is answered "SN8" ("EN8") and the
// record goes then.  A spool name the sender uses again for another file
// is told apart by the rest of the line, the size above all; the sweep
// removes records after RESTART_KEEP seconds, which bounds the chance
// that a recycled name with an identical line is taken for the old file.
//
// Writes the record (not flushed to disk: see recordwhole in the .cpp);
// its name goes to *name.  False when it
// cannot be written.
bool recordwhole(int partialfd, const std::string &system, const std::string &line,
                 std::string *name);
// Finds the record of this system and command and removes it: true when
// there was one.
bool takewhole(int partialfd, const std::string &system, const std::string &line);
// Removes every record of this system; how many went.  For when the system
// says it has nothing more to send in this call: a file whose CY it never
// read is still queued there and would have been offered again before
// that, so a record left is one of a file it knows delivered, and kept it
// could only meet a spool name the system has since used again for
// another file (spool names come back after 10000 jobs).
int dropwholerecords(int partialfd, const std::string &system);

// Removes the copies and records of processes that are gone (see above).
void sweeppartial();
