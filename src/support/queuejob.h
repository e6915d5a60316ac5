// Queueing a job for uucico: spool data files and one work file.  The one
// writer of queued work, used by uuqueue (files and requests) and uux
// (remote commands).
//
// A send copies each source into a spool data file "D.<node><grade><seq>"
// and queues one work line per file,
//     S <source> <destination> <user> -<options> <data file> <mode>
// where mode is the source's permission bits in four octal digits
// ("0644"), followed by the user to tell on the receiving system when the
// sender asked for it (uucp -n); a request queues one line
//     R <remote file> <local destination> <user> -<options> dir=DEV:INO:UID
// The options are "d" or "f" (directories), "m" (mail the user who queued
// the job when the line has been done or has failed for good:
// transfer/jobnotice.h) and "n" (a user on the receiving system is to be
// told).
// (no spool word: a sixth word of an R command is read as a size by some
// systems; the last word records the directory checked for the request
// and is never sent, security/reqdir.h).  The lines of one job go into one work file "C.<system><grade>
// <seq>", written after its data files (workqueue.h), so uucico never sees
// half a job.  Before the job id is printed every step is on disk, in this
// order: the data files and the work file's temporary copy are written,
// one sync of the spool's file system makes them and the directories
// durable, then the work file is linked into the work directory and that
// directory synced; so a job reported as queued survives a power cut.  The job id printed is that work file's name.  With every
// word within its limit (79 characters for names, 19 for the user) a line
// stays under the 255 characters that every receiver takes.
//
// A file may instead be spool data of its own (a remote command's input or
// its execution file): its source word is then the data file's name, its
// content comes from a descriptor or is made from the names of the data
// files before it, and its destination is the data file's own name or, for
// an execution file, that name with "X." in place of "D.".
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class DestKind {
  given,     // QueueRequest::destination
  samename,  // the data file's own name ("D....")
  execname,  // "X." and the rest of the data file's name
};

struct SourceFile {
  std::string name;   // absolute path, as it goes into the S line ("" : the data file's name)
  int fd = -1;        // opened with the caller's rights (or -1 with make)
  unsigned mode = 0;  // permission bits (0777 at most)
  DestKind dest = DestKind::given;
  // When set, the content: made from the data file names of the files
  // before this one.
  std::function<std::string(const std::vector<std::string> &)> make;
  // Sent from its place (name, absolute) when the call comes, not copied:
  // the line's data word is then "D.0", and the data file name only names
  // the file on the receiving side.
  bool inplace = false;
};

struct QueueRequest {
  std::string system;                // the neighbour, as the host table spells it
  std::string user;                  // requesting user
  bool makedirs = false;             // -d: the receiving side creates directories
  bool faildirs = false;             // -f: it fails when a directory is missing
  char grade = 'A';
  bool mailrequester = false;        // -m: mail user when each line is done or failed
  std::string notify;                // -n: the user to tell on the receiving system
  // A send: local files and the remote destination.
  std::vector<SourceFile> files;
  std::string destination;
  // A request: the remote file and the absolute local destination.
  std::string remotefile;
  std::string localdest;
  // " dir=DEV:INO:UID": the directory checked for the request
  // (security/reqdir.h), after the line's fields; uucico strips it.
  std::string dirword;
};

// The work lines of a request (no spool work done); the data file names
// are "D.<node><grade><seq>" for the given sequence numbers, one per file.
std::string sendlines(const QueueRequest &req, const std::string &node, const std::vector<int> &seqs);
std::string receiveline(const QueueRequest &req);

// Queue the request in the spool directory (the working directory); the
// source descriptors are closed.  Returns 0 and sets *jobid, or 1 with a
// message on standard error (nothing of the job is left in the spool).
int queuesend(QueueRequest &req, std::string *jobid);

// Queues a command to run here, for this system's uuxqt: the data files
// as queuesend copies them, stored as a neighbour's received files are but
// under this system's own name, then the last file (the execution file,
// made from the data file names) as "X.<node><grade><seq>" in the same
// place.  record(path) is called with the execution file's stored path
// before it takes its name (it writes what must exist beside it); the
// execution file is written under a temporary name, synced, linked into
// place and its directory synced, so uuxqt sees the whole job or nothing.
// Returns 0 and sets *jobid to the execution file's name, or 1 with a
// message on standard error (nothing of the job is left in the spool).
int queuehere(QueueRequest &req, const std::function<bool(const std::string &)> &record, std::string *jobid);
int queuereceive(const QueueRequest &req, std::string *jobid);
