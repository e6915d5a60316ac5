/*
 * Reads the leading "From " line and any ">From " lines that follow it, one line at a time. It
 * stops at the first line that is neither, or at text with no line end, and records in skip how
 * many bytes those lines took. The sender is then built from the last line's address and the
 * "remote from" hosts, or from UU_USER and UU_MACHINE when there is no such line.
 */
#include "exec/fromline.h"

#include <strings.h>

#include <vector>

namespace {

struct FromLine {
  std::string address;
  std::string remote;  // the "remote from" host, or ""
};

// One "From " or ">From " line (without its line end); false for others.
bool fromline(const std::string &line, bool first, FromLine *f) {
  // Only the first line may be "From "; the lines after it must start with ">From ".
  const std::string lead = first ? "From " : ">From ";
  if (line.compare(0, lead.size(), lead) != 0) return false;
  size_t start = line.find_first_not_of(' ', lead.size());
  if (start == std::string::npos) return false;
  size_t end = line.find(' ', start);
  f->address = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  f->remote.clear();
  const std::string tag = " remote from ";
  // Only the last " remote from " counts, and only when it comes at or after the address. The host
  // ends at the first blank.
  size_t r = line.rfind(tag);
  if (r != std::string::npos && r >= start) {
    std::string host = line.substr(r + tag.size());
    size_t blank = host.find_first_of(" \t\r");
    if (blank != std::string::npos) host.resize(blank);
    f->remote = host;
  }
  return !f->address.empty();
}

bool daemon(const std::string &address) {
  std::string local = address;
  size_t at = local.find('@');
  if (at != std::string::npos) local.resize(at);
  size_t bang = local.rfind('!');
  if (bang != std::string::npos) local = local.substr(bang + 1);
  return strcasecmp(local.c_str(), "MAILER-DAEMON") == 0 || address == "<>";
}

}  // namespace

FromResult returnpath(const std::string &head, const std::string &machine, const std::string &user) {
  FromResult r;
  std::vector<FromLine> lines;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    if (nl == std::string::npos) break;  // an unfinished line is message text
    std::string line = head.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    FromLine f;
    if (!fromline(line, lines.empty(), &f)) break;
    lines.push_back(f);
    pos = nl + 1;
  }
  // skip runs through the newline of the last accepted line. For example "From a x\nHi" gives 9.
  r.skip = pos;
  if (lines.empty()) {
    if (user.empty() || machine.empty()) return r;
    r.ok = true;
    r.sender = user + "@" + machine;
    if (daemon(user)) r.sender.clear();
    return r;
  }
  const std::string &address = lines.back().address;
  std::string path;
  bool tagged = false;
  for (const FromLine &f : lines)
    if (!f.remote.empty()) {
      path += f.remote + "!";
      tagged = true;
    }
  // Without an "@" or any tag, an address that has no "!" gets the neighbour, so "bob" from
  // machine "gw" becomes "bob@gw".
  if (address.find('@') != std::string::npos) r.sender = address;
  else if (tagged) r.sender = path + address;
  else if (address.find('!') != std::string::npos || machine.empty()) r.sender = address;
  else r.sender = address + "@" + machine;
  if (daemon(r.sender)) r.sender.clear();
  r.ok = true;
  return r;
}
