// Finding received execution jobs in the spool: "<system, 8>/X/<stored>"
// beside its caller record "<stored>.who" (exec/execute.h).
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "exec/execute.h"

struct FoundJob {
  std::string path;    // the stored execution file, relative to the spool
  std::string jobid;   // its spool name ("X...."), or the stored name
  Caller caller;
  bool hascaller = false;
  time_t mtime = 0;
  char grade = 'A';
};

// Every execution file of the spool (the working directory), of one
// system when only is not empty, highest grade first, then oldest first.
std::vector<FoundJob> findjobs(const std::string &only);

// Removes the directory tree below dir (dir itself stays); false when
// something could not be removed.
bool emptydir(const std::string &dir);
