// What uustat shows: per neighbour its long-term call statistics and host
// status, its queued jobs, its failed jobs and a call in progress.
//
// Everything is read from the spool directory (the working directory):
// the host status file, the record of calls "hostcalls", the poll marks
// ".poll/NAME", "<host, 8>/C/" (work files, one job each), the
// failed-work file "<host, 8>/failed" and the status file of a running
// call "<host, 8>/progress" (lines "key=value": system, pid, protocol,
// role, direction, file, bytes, total, rate, started, updated), which is
// shown only while its process is alive.  Every file is read with bounds: a
// work file's lines past the 511th character or its 1000th line are not
// shown.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "support/callstats.h"
#include "support/hostcalls.h"

struct QueuedLine {
  std::string job;       // the job id (the work file's name), or its stored name
  char grade = '?';
  char kind = '?';       // 'S' send, 'R' request, other verbs as they are
  std::string file, destination, user;
  long long size = -1;   // bytes of the data to send; -1 unknown (requests)
  long long age = 0;     // seconds since the job was queued
  std::string execute;   // the command of an execution file this line sends, or ""
};

// An execution request received from the neighbour, not yet run.
struct ReceivedExec {
  std::string job;       // its spool name, or its stored name
  std::string command;   // the command, or "" when the file cannot be read as a job
  int missing = 0;       // data files not yet arrived
  long long age = 0;
};

struct FailedLine {
  std::string job, reason, line;
  time_t when = 0;
  char kind = '?';
  std::string file, destination, user;
};

struct Progress {
  bool present = false;
  long long pid = 0;
  std::string protocol, role, direction, file, job;
  long long bytes = 0, total = 0, rate = 0, started = 0, updated = 0;
};

struct HostReport {
  std::string name;
  int status = 0;
  CallStats stats;
  bool hasstats = false;
  std::vector<QueuedLine> queued;   // in queue order: grade, then oldest first
  std::vector<FailedLine> failed;   // in file order
  std::vector<ReceivedExec> received;  // oldest first
  Progress progress;
  CallRecord calls;                 // the record of calls ("hostcalls")
  bool pollqueued = false;          // uupoll asked for a call
};

// The words for a host status code ("done", "login failed", ...).
const char *statusname(int status);

// The queued jobs of host; now is the time ages are measured from.
std::vector<QueuedLine> readqueue(const std::string &host, time_t now);

// The execution requests received from host and waiting to run.
std::vector<ReceivedExec> readreceived(const std::string &host, time_t now);

// The failed jobs of host.
std::vector<FailedLine> readfailedjobs(const std::string &host);

// The call in progress with host, when its file exists and names a live
// process.
Progress readprogress(const std::string &host);

// One report per real neighbour of the host table (after HostStatus()).
std::vector<HostReport> gatherreports(time_t now);

// -m: one line per neighbour: status, last attempt and success, failures
// in a row, retry time, last failure.
std::string rendermachines(const std::vector<HostReport> &hosts);
// -q: per neighbour with queued or failed work: jobs, files, bytes, the
// oldest job's age, failed jobs, a poll queued.
std::string renderqueuesummary(const std::vector<HostReport> &hosts);
// -a: the queued and failed jobs of every neighbour, nothing else.
std::string renderjobs(const std::vector<HostReport> &hosts);

// Plain aligned text, and a JSON document; since is the statistics start.
std::string rendertext(const std::vector<HostReport> &hosts, long since, time_t now);
std::string renderjson(const std::vector<HostReport> &hosts, long since);
