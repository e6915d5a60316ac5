// The per-neighbour record of calls ("hostcalls").
#include "support/hostcalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/files.h"
#include "support/logging.h"

HostCallsState hostcalls;

void resethostcalls() { hostcalls = HostCallsState(); }

namespace {
constexpr const char *FILENAME = "hostcalls";
constexpr size_t LINE_MAX_BYTES = 1024;   // longer lines are damage
constexpr size_t FILE_MAX_BYTES = 1 << 20;

// A decimal number of at most 18 digits, optionally negative; false for
// anything else.
bool number(const std::string &text, int64_t *out) {
  // An empty text reads the terminating NUL at index 0 and then fails the size test. At most 18
  // digits keeps strtoll inside int64_t.
  size_t i = text[0] == '-' ? 1 : 0;
  if (text.size() == i || text.size() - i > 18) return false;
  for (size_t k = i; k < text.size(); k++)
    if (text[k] < '0' || text[k] > '9') return false;
  *out = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

std::string clean(const std::string &text, size_t limit) {
  std::string out = text.substr(0, limit);
  for (char &c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    // Tabs and newlines are control characters too, so a cleaned field cannot split a record or a
    // line.
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

std::vector<std::string> splittabs(const std::string &line) {
  // The split starts with one empty field, so "a\tb" gives two fields and an empty line gives one.
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

bool parseline(const std::string &line, std::string *name, CallRecord *r) {
  std::vector<std::string> f = splittabs(line);
  // Fields past the sixth are ignored. The name's length is checked before it is cleaned.
  if (f.size() < 5 || f[0].empty() || f[0].size() > HOSTCALLS_NAME_MAX) return false;
  int64_t failures = 0;
  if (!number(f[1], &r->lastattempt) || !number(f[2], &r->lastsuccess) || !number(f[3], &failures) ||
      !number(f[4], &r->retry) || failures < 0 || failures > INT32_MAX)
    return false;
  r->failures = static_cast<int32_t>(failures);
  r->reason = f.size() > 5 ? clean(f[5], HOSTCALLS_REASON_MAX) : "";
  *name = clean(f[0], HOSTCALLS_NAME_MAX);
  return true;
}
}  // namespace

int64_t retrywait(const RetryRule &rule, int32_t failures) {
  // Example with 300 and 7200: 3 failures give 300, 600, 1200, so 1200. With 6 failures the
  // doubling passes 7200 and is capped at 7200. A negative first gives 0, and a longest below
  // first is raised to first.
  int64_t wait = rule.first < 0 ? 0 : rule.first;
  int64_t longest = rule.longest < wait ? wait : rule.longest;
  for (int32_t i = 1; i < failures && wait < longest; i++) wait *= 2;
  return wait < longest ? wait : longest;
}

std::string cleanreason(const std::string &reason) { return clean(reason, HOSTCALLS_REASON_MAX); }

CallRecords parsehostcalls(const std::string &data) {
  CallRecords out;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    pos = end + 1;
    // Comments, empty lines and over-long lines are skipped. A last line without a newline is
    // still read.
    if (line.empty() || line[0] == '#' || line.size() > LINE_MAX_BYTES) continue;
    std::string name;
    CallRecord r;
    // A later line for the same name replaces the earlier one.
    if (parseline(line, &name, &r)) out[name] = r;
  }
  return out;
}

std::string formathostcalls(const CallRecords &records) {
  // The header starts with "#", so parsing the output skips it.
  std::string out = "# neighbour\tlast attempt\tlast success\tfailures in a row\tretry after\tlast failure\n";
  for (const auto &kv : records) {
    const CallRecord &r = kv.second;
    out += clean(kv.first, HOSTCALLS_NAME_MAX) + "\t" + std::to_string(r.lastattempt) + "\t" +
           std::to_string(r.lastsuccess) + "\t" + std::to_string(r.failures) + "\t" +
           std::to_string(r.retry) + "\t" + cleanreason(r.reason) + "\n";
  }
  return out;
}

void applycallnotes(const std::vector<CallNote> &notes, CallRecords *records) {
  for (const CallNote &n : notes) {
    // The name is cleaned the way the file's names are, so a note lands on the record that parsing
    // would produce.
    CallRecord &r = (*records)[clean(n.name, HOSTCALLS_NAME_MAX)];
    switch (n.kind) {
      case CallNote::ATTEMPT:
        r.lastattempt = n.when;
        break;
      case CallNote::SUCCESS:
        r.lastsuccess = n.when;
        r.failures = 0;
        r.retry = 0;
        break;
      case CallNote::FAILURE:
        // failures stops at INT32_MAX and does not wrap.
        if (r.failures < INT32_MAX) r.failures++;
        r.retry = n.when + retrywait(n.rule, r.failures);
        r.reason = cleanreason(n.reason);
        break;
    }
  }
}

CallRecords readhostcalls() {
  int fd = open(FILENAME, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string data;
  char buf[4096];
  ssize_t n;
  // Reading stops once 1 MiB has been collected (up to one buffer more), at end of file, or on an
  // error other than EINTR. Whatever was read is still parsed.
  while (data.size() < FILE_MAX_BYTES && (n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return parsehostcalls(data);
}

CallRecord callrecord(const std::string &name) {
  if (!hostcalls.isloaded) {
    hostcalls.loaded = readhostcalls();
    hostcalls.isloaded = true;
  }
  // The notes are applied to a copy, so loaded keeps the file's contents and the notes are
  // replayed afresh on each call.
  CallRecords records = hostcalls.loaded;
  applycallnotes(hostcalls.notes, &records);
  auto it = records.find(name);
  return it == records.end() ? CallRecord() : it->second;
}

namespace {
void addnote(CallNote::Kind kind, const std::string &name, int64_t when) {
  CallNote n;
  n.kind = kind;
  n.name = name;
  n.when = when;
  hostcalls.notes.push_back(n);
}
}  // namespace

void noteattempt(const std::string &name, int64_t when) { addnote(CallNote::ATTEMPT, name, when); }

void notesuccess(const std::string &name, int64_t when) { addnote(CallNote::SUCCESS, name, when); }

void notefailure(const std::string &name, int64_t when, const std::string &reason, const RetryRule &rule) {
  addnote(CallNote::FAILURE, name, when);
  hostcalls.notes.back().reason = reason;
  hostcalls.notes.back().rule = rule;
}

bool savehostcalls() {
  // With nothing noted, the file is left as it is.
  if (hostcalls.notes.empty()) return true;
  // The file is read again instead of reusing hostcalls.loaded, so records that other runs wrote
  // since are kept.
  CallRecords records = readhostcalls();
  applycallnotes(hostcalls.notes, &records);
  std::string tmp = std::string(FILENAME) + "." + std::to_string(getpid()) + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  // mkstemp fills in the X's and creates the file in the working directory beside hostcalls, so
  // the rename stays on one file system and replaces the file in one step.
  int fd = mkstemp(name.data());
  if (fd < 0) {
    REPORTERR(FILENAME);
    return false;
  }
  fchmod(fd, 0600);
  bool ok = writeall(fd, formathostcalls(records)) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && std::rename(name.data(), FILENAME) != 0) ok = false;
  // On failure the temporary file is removed and the notes are kept, so a later call can try
  // again.
  if (!ok) {
    REPORTERR(FILENAME);
    unlink(name.data());
    return false;
  }
  hostcalls.loaded = records;
  hostcalls.isloaded = true;
  hostcalls.notes.clear();
  return true;
}
