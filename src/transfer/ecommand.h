// The E command: a remote execution with one input, sent in one transfer
// instead of a data file and an execution file.
//
//   E FROM TO USER -OPTIONS TEMP MODE NOTIFY SIZE COMMAND...
//
// The first eight words are those of a sized S command (TO is the spool
// name the data file is stored under, a "D." name); COMMAND is the rest
// of the line, the program and its arguments, taken word by word as an
// execution file's C line.  Option letters: C (the sender copied the file
// into its spool), c (it did not), N (no notification), Z (notification
// on failure), R (NOTIFY holds the requester's address), e (run through
// the shell); others are ignored.  NOTIFY is "" when it says nothing.
//
// The receiver answers as for S with "E" in front ("EY", "EN2", ...), then
// "CY" or "CN" after the data; on "CY" the file is stored under TO and an
// execution job is stored beside it as if it had come as an execution
// file: U USER <sender>, F TO, I TO, C COMMAND..., and R, N or e from the
// options.  The job's execution file is "X." followed by the rest of TO:
// a sender makes its execution files' names from data files of its own,
// never from the data file an execution reads, so the name is free.
//
// Pure text work here; the sender's choice is transfer/execsend.h, the
// receiver's checks and the stored job transfer/execrecv.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "exec/xfile.h"
#include "transfer/xfercmd.h"

struct EOffer {
  XferCommand cmd;     // verb 'E', FROM, TO, USER, OPTIONS, TEMP
  int mode = -1;       // MODE, -1 when not octal
  std::string notify;  // NOTIFY ("" for "" or "dummy")
  bool hassize = false;
  uint64_t size = 0;
  std::vector<std::string> command;  // COMMAND, word by word
};

// Reads an E command line.  False with *why (for a log line) when it is
// not one: a field too long, fewer than nine words after the verb, no
// command.
bool parseecommand(const char *line, EOffer *offer, std::string *why);

// The execution job an E command stands for, sent by system `sender`.
ExecJob ecommandjob(const EOffer &offer, const std::string &sender);

// The spool name of the job's execution file: "X." and the rest of TO.
std::string ecommandxname(const std::string &to);

// Whether a queued job can go as an E command: its one data file `data`
// (the name the data line sends it as) is its only F line, without a
// name, and its standard input; no output, no status file, no returned
// input, no mail on success, and U names this system (node).
bool ecommandfits(const ExecJob &job, const std::string &data, const std::string &node);

// The E line for the data line `data` (its S command, split), its mode
// word and the job; SIZE written as a size for the peer (decimal or 0x).
// "" when the line would be longer than limit characters.
std::string formatecommand(const XferCommand &data, const std::string &mode, const ExecJob &job,
                           uint64_t size, bool decimal, size_t limit);
