// Queueing work for uucico: spool data files and work files.
//
// A request is stored as the transfer program expects it: the data file
// (for a send) is written first, then the work file is written under a
// temporary name in the spool directory and renamed into the system's work
// directory, so uucico never sees half a request.  Names are "C." (work)
// and "D." (data) followed by a system or node name, the grade letter and a
// four-digit sequence number kept in the locked file "SEQF" of the spool;
// they are stored under the names the file name mapping gives them.
#pragma once

#include <string>
#include <vector>

struct QueueRequest {
  std::string system;                // the neighbour the work is for
  std::string user;                  // requesting user
  bool makedirs = false;             // -d: the remote creates directories
  char grade = 'A';
  // A send: local files and the remote destination.
  std::vector<std::string> files;
  std::string destination;
  // A request: the remote file and the local destination.
  std::string remotefile;
  std::string localdest;
};

// Queue the request in the spool directory (the working directory).
// Returns 0, or 1 with a message on standard error.
int queuesend(const QueueRequest &req);
int queuereceive(const QueueRequest &req);

// The next sequence number of the spool (1..9999, then 1 again), taken
// under an exclusive lock of "SEQF".  -1 on failure.
int nextsequence();
