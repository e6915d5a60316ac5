// The envelope sender of a message that arrived by UUCP mail: read from
// its leading "From " line and the ">From " lines after it, which are
// removed before the message goes to the mail system.
//
//   From alice Wed Jan  8 12:43:35 2025 remote from gw
//   >From alice Wed Jan  8 12:40:01 2025 remote from h1
//
// The return path: the last line's address as it is when it holds "@";
// otherwise the "remote from" hosts of the lines from the first down,
// joined with "!", before the last line's address ("gw!h1!alice"); with
// no "remote from" at all, the address as it is when it holds "!", else
// "address@<machine>" (the neighbour it came from).  Without a From line,
// "<user>@<machine>" from the job's environment.  MAILER-DAEMON (in any
// letter case, in any form) is the null sender "".
#pragma once

#include <string>

struct FromResult {
  bool ok = false;         // false: no From line and no user or machine
  std::string sender;      // "" for the null sender
  size_t skip = 0;         // bytes of From lines at the start of the text
};

// head: the first bytes of the message (all its From lines must be in
// it); machine and user: UU_MACHINE and UU_USER ("" when unset).
FromResult returnpath(const std::string &head, const std::string &machine, const std::string &user);
