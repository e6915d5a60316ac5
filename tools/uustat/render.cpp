// uustat's two output forms: aligned text for people, JSON for scripts.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "report.h"
#include "support/dates.h"
#include "support/logformat.h"

namespace {

using Row = std::vector<std::string>;

// Text for a terminal: control characters (which could move the cursor or
// retitle the window) and bytes of 0x80 and above are shown as "\xHH", as
// the log shows them.
std::string printable(const std::string &text) { return outsidetext(text); }

// Columns padded to their widest cell; numeric columns (right) aligned to
// the right; the last column is not padded.
std::string table(const std::vector<Row> &rows, const std::vector<bool> &right) {
  // Cells are escaped before any width is measured, so a byte shown as "\xHH" counts as four
  // columns and the padding still lines up.
  std::vector<Row> clean;
  for (const Row &r : rows) {
    clean.emplace_back();
    for (const std::string &cell : r) clean.back().push_back(printable(cell));
  }
  // Rows may have different numbers of cells; width grows to the longest row, and a shorter row
  // just ends early.
  std::vector<size_t> width;
  for (const Row &r : clean)
    for (size_t i = 0; i < r.size(); i++) {
      if (width.size() <= i) width.push_back(0);
      width[i] = std::max(width[i], r[i].size());
    }
  std::string out;
  for (const Row &r : clean) {
    std::string line;
    for (size_t i = 0; i < r.size(); i++) {
      bool last = i + 1 == r.size();
      // Never negative: width[i] is the maximum over these same escaped cells.
      std::string pad(width[i] - r[i].size(), ' ');
      if (i > 0) line += "  ";
      // Right alignment puts the padding first: width 5 and cell "42" give "   42". Columns past
      // the end of right are left-aligned, so an empty vector left-aligns everything.
      if (i < right.size() && right[i]) line += pad + r[i];
      else line += last ? r[i] : r[i] + pad;
    }
    out += line + "\n";
  }
  return out;
}

// Division truncates: 119 gives "119s", 120 gives "2m", 7199 gives "119m", 7200 gives "2h", and
// 172800 (two days) gives "2d".
std::string age(long long secs) {
  char buf[32];
  if (secs < 120) std::snprintf(buf, sizeof buf, "%llds", secs);
  else if (secs < 7200) std::snprintf(buf, sizeof buf, "%lldm", secs / 60);
  else if (secs < 2 * 86400) std::snprintf(buf, sizeof buf, "%lldh", secs / 3600);
  else std::snprintf(buf, sizeof buf, "%lldd", secs / 86400);
  return buf;
}

std::string when(long long t) {
  char buf[16];
  // The time is narrowed to int32_t because that is what shortdate takes; buf must outlive the
  // call, since the returned text is copied into the string from it.
  return shortdate(static_cast<int32_t>(t), buf);
}

std::string statsline(const HostReport &h) {
  const CallStats &s = h.stats;
  char when[12];
  char line[256];
  // The field widths match the header that rendertext prints, so both must change together;
  // snprintf cuts a line longer than 255 characters.
  std::snprintf(line, sizeof line, "%-10s %5d %-11s %6d %6d %10d %10d %7d %6d %d %s\n", h.name.c_str(), s.calls,
                shortdate(s.connected, when), s.filessent, s.filesrecv, s.bytessent, s.bytesrecv, s.packets,
                s.errors, h.status, statusname(h.status));
  return line;
}

bool hascalls(const HostReport &h) {
  // A host with no attempt, no failure and no poll queued is left out of the record of calls.
  return h.calls.lastattempt != 0 || h.calls.failures != 0 || h.pollqueued;
}

// A time of 0 means the event never happened, shown as "-".
std::string never(long long t) { return t == 0 ? "-" : when(t); }

// The record of calls: the last attempt and success, the failures in a row
// with the time the scheduled calls wait for and the last failure's reason.
std::string callstext(const std::vector<HostReport> &hosts) {
  std::vector<Row> rows = {{"neighbour", "last attempt", "last success", "failures", "retry after", "last failure"}};
  for (const HostReport &h : hosts) {
    if (!hascalls(h)) continue;
    const CallRecord &c = h.calls;
    // The retry time only matters while failures are counted; after a success, an earlier failure
    // reason is still shown, but in parentheses.
    std::string retry = c.failures > 0 ? never(c.retry) : "-";
    std::string reason = c.failures > 0 ? c.reason : (c.reason.empty() ? "-" : "(" + c.reason + ")");
    if (h.pollqueued) reason = "poll queued; " + reason;
    rows.push_back({h.name, never(c.lastattempt), never(c.lastsuccess), std::to_string(c.failures), retry, reason});
  }
  // Only the header row is left, so the whole section and its heading are left out.
  if (rows.size() == 1) return "";
  // Only the failures column is right-aligned.
  return "\nRecent calls:\n" + table(rows, {false, false, false, true});
}

std::string queuetext(const HostReport &h) {
  std::vector<Row> rows = {{"job", "grade", "kind", "size", "age", "user", "file", "destination"}};
  for (const QueuedLine &q : h.queued)
    rows.push_back({q.job, std::string(1, q.grade), std::string(1, q.kind),
                    q.size < 0 ? "-" : std::to_string(q.size), age(q.age), q.user, q.file, q.destination});
  return "\nQueued for " + h.name + ":\n" + table(rows, {false, false, false, true, true});
}

// Execution requests: those queued to run on the neighbour, one line per
// job ("... Executing rnews (sending 1234 bytes)", the form news software
// counts), and those received from it that have not run yet.
std::string exectext(const HostReport &h) {
  std::string out;
  std::vector<Row> rows;
  // One row per line that names a command to run; its byte count is the sum of every positive size
  // on the lines of the same job. For example, lines of 1000 and 234 bytes give "sending 1234
  // bytes".
  for (const QueuedLine &q : h.queued) {
    if (q.execute.empty()) continue;
    long long bytes = 0;
    for (const QueuedLine &o : h.queued)
      if (o.job == q.job && o.size > 0) bytes += o.size;
    rows.push_back({q.job, age(q.age), "Executing " + q.execute + " (sending " + std::to_string(bytes) + " bytes)"});
  }
  if (!rows.empty()) out += "\nExecutions queued for " + h.name + ":\n" + table(rows, {false, true});
  rows.clear();
  for (const ReceivedExec &r : h.received) {
    // An empty command means the received job could not be parsed. Otherwise, missing data files
    // take precedence over "ready to run".
    std::string state = r.command.empty() ? "not readable as a job"
                        : r.missing > 0   ? "waiting for " + std::to_string(r.missing) + " data file(s)"
                                          : "ready to run";
    rows.push_back({r.job, age(r.age), "Received " + (r.command.empty() ? "?" : r.command) + " (" + state + ")"});
  }
  if (!rows.empty()) out += "\nExecutions received from " + h.name + ":\n" + table(rows, {false, true});
  return out;
}

std::string failedtext(const HostReport &h) {
  std::vector<Row> rows = {{"job", "failed", "reason", "kind", "user", "file", "destination"}};
  for (const FailedLine &f : h.failed)
    rows.push_back({f.job, when(f.when), f.reason, std::string(1, f.kind), f.user, f.file, f.destination});
  // The empty alignment vector left-aligns every column.
  return "\nFailed for " + h.name + " (uustat -r JOB queues a job again):\n" + table(rows, {});
}

std::string progresstext(const HostReport &h, time_t now) {
  const Progress &p = h.progress;
  std::string what = "between files";
  if (!p.file.empty()) {
    char amount[96];
    // The percentage is computed only for a known, nonzero total. For example, 512 of 2048 bytes
    // gives 25%.
    if (p.total > 0)
      std::snprintf(amount, sizeof amount, "%lld of %lld bytes (%lld%%)", p.bytes, p.total, p.bytes * 100 / p.total);
    else
      std::snprintf(amount, sizeof amount, "%lld bytes", p.bytes);
    what = std::string(p.direction == "receive" ? "receiving " : "sending ") + printable(p.file) +
           (p.job.empty() ? "" : " (job " + printable(p.job) + ")") + ": " + amount + ", " +
           std::to_string(p.rate) + " bytes/s";
    // The time left at the rate so far, when the size is known.
    if (p.total > 0 && p.rate > 0 && p.total >= p.bytes) {
      long long s = (p.total - p.bytes) / p.rate;
      char left[48];
      std::snprintf(left, sizeof left, ", %lld:%02lld left", s / 60, s % 60);
      what += left;
    }
  }
  char line[1024];
  // File and job names are escaped before they go into the fixed 1024-byte line, which snprintf
  // cuts if it is longer. If the clock reads earlier than the last update, the age is shown as 0.
  std::snprintf(line, sizeof line,
                "\nCall in progress with %s (process %lld): %s protocol, %s, %s, started %s, updated %s ago\n",
                h.name.c_str(), p.pid, printable(p.protocol).c_str(), printable(p.role).c_str(), what.c_str(),
                when(p.started).c_str(), age(now > p.updated ? now - p.updated : 0).c_str());
  return line;
}

// A JSON string: quotes, backslashes and control characters escaped; bytes
// above 126 are written as \u00XX so that the document stays valid
// whatever the file names hold.
std::string js(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7e) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string jn(long long n) { return std::to_string(n); }

std::string jsonhost(const HostReport &h) {
  const CallStats &s = h.stats;
  // Times are raw numbers rather than formatted dates, and poll is a JSON boolean.
  std::string out = "{\"name\":" + js(h.name) + ",\"status\":" + jn(h.status) +
                    ",\"statusname\":" + js(statusname(h.status)) + ",\"calls\":" + jn(s.calls) +
                    ",\"connected\":" + jn(s.connected) + ",\"filessent\":" + jn(s.filessent) +
                    ",\"filesrecv\":" + jn(s.filesrecv) + ",\"bytessent\":" + jn(s.bytessent) +
                    ",\"bytesrecv\":" + jn(s.bytesrecv) + ",\"packets\":" + jn(s.packets) +
                    ",\"errors\":" + jn(s.errors) + ",\"lastattempt\":" + jn(h.calls.lastattempt) +
                    ",\"lastsuccess\":" + jn(h.calls.lastsuccess) + ",\"failures\":" + jn(h.calls.failures) +
                    ",\"retry\":" + jn(h.calls.retry) + ",\"reason\":" + js(h.calls.reason) +
                    ",\"poll\":" + (h.pollqueued ? "true" : "false") + ",\"queued\":[";
  for (size_t i = 0; i < h.queued.size(); i++) {
    const QueuedLine &q = h.queued[i];
    // The comma is written only before the second and later elements. A size that is not known is
    // written as null, and "execute" appears only on lines that name a command.
    out += std::string(i ? "," : "") + "{\"job\":" + js(q.job) + ",\"grade\":" + js(std::string(1, q.grade)) +
           ",\"kind\":" + js(std::string(1, q.kind)) + ",\"file\":" + js(q.file) +
           ",\"destination\":" + js(q.destination) + ",\"size\":" + (q.size < 0 ? "null" : jn(q.size)) +
           ",\"age\":" + jn(q.age) + ",\"user\":" + js(q.user) +
           (q.execute.empty() ? "" : ",\"execute\":" + js(q.execute)) + "}";
  }
  out += "],\"failed\":[";
  for (size_t i = 0; i < h.failed.size(); i++) {
    const FailedLine &f = h.failed[i];
    out += std::string(i ? "," : "") + "{\"job\":" + js(f.job) + ",\"when\":" + jn(f.when) +
           ",\"reason\":" + js(f.reason) + ",\"kind\":" + js(std::string(1, f.kind)) + ",\"file\":" + js(f.file) +
           ",\"destination\":" + js(f.destination) + ",\"user\":" + js(f.user) + ",\"line\":" + js(f.line) + "}";
  }
  out += "],\"received\":[";
  for (size_t i = 0; i < h.received.size(); i++) {
    const ReceivedExec &r = h.received[i];
    out += std::string(i ? "," : "") + "{\"job\":" + js(r.job) + ",\"command\":" + js(r.command) +
           ",\"missing\":" + jn(r.missing) + ",\"age\":" + jn(r.age) + "}";
  }
  out += "],\"progress\":";
  const Progress &p = h.progress;
  // With no call in progress, progress is null; both branches close the host object.
  if (!p.present) return out + "null}";
  return out + "{\"pid\":" + jn(p.pid) + ",\"protocol\":" + js(p.protocol) + ",\"role\":" + js(p.role) +
         ",\"direction\":" + js(p.direction) + ",\"file\":" + js(p.file) + ",\"job\":" + js(p.job) + ",\"bytes\":" + jn(p.bytes) +
         ",\"total\":" + jn(p.total) + ",\"rate\":" + jn(p.rate) + ",\"started\":" + jn(p.started) +
         ",\"updated\":" + jn(p.updated) + "}}";
}
}  // namespace

std::string rendermachines(const std::vector<HostReport> &hosts) {
  std::vector<Row> rows = {{"neighbour", "status", "last attempt", "last success", "failures", "retry after",
                            "last failure"}};
  for (const HostReport &h : hosts) {
    // Names starting with '*' are not neighbours and are skipped, as they are when jobs are looked
    // up.
    if (!h.name.empty() && h.name[0] == '*') continue;
    const CallRecord &c = h.calls;
    rows.push_back({h.name, std::to_string(h.status) + " " + statusname(h.status), never(c.lastattempt),
                    never(c.lastsuccess), std::to_string(c.failures), c.failures > 0 ? never(c.retry) : "-",
                    c.failures > 0 ? c.reason : "-"});
  }
  // Only the failures column is right-aligned.
  return table(rows, {false, false, false, false, true});
}

std::string renderqueuesummary(const std::vector<HostReport> &hosts) {
  std::vector<Row> rows = {{"neighbour", "jobs", "files", "bytes", "oldest", "failed", "poll"}};
  for (const HostReport &h : hosts) {
    // Hosts with nothing queued, nothing failed and no poll are omitted. Unlike callstext, an
    // empty result still prints the header row.
    if (h.queued.empty() && h.failed.empty() && !h.pollqueued) continue;
    std::vector<std::string> jobs;
    long long bytes = 0, oldest = 0;
    for (const QueuedLine &q : h.queued) {
      // Jobs are counted as distinct ids by linear search, while files counts every queued line.
      if (std::find(jobs.begin(), jobs.end(), q.job) == jobs.end()) jobs.push_back(q.job);
      if (q.size > 0) bytes += q.size;
      oldest = std::max(oldest, q.age);
    }
    rows.push_back({h.name, std::to_string(jobs.size()), std::to_string(h.queued.size()), std::to_string(bytes),
                    h.queued.empty() ? "-" : age(oldest), std::to_string(h.failed.size()),
                    h.pollqueued ? "yes" : "-"});
  }
  // The poll column lies past the end of the vector, so it is left-aligned.
  return table(rows, {false, true, true, true, true, true});
}

std::string renderjobs(const std::vector<HostReport> &hosts) {
  std::string out;
  for (const HostReport &h : hosts) {
    if (!h.queued.empty()) out += queuetext(h);
    if (!h.failed.empty()) out += failedtext(h);
  }
  // Each section starts with "\n" to separate it from the previous one; the first is dropped.
  return out.empty() ? out : out.substr(1);  // no blank line at the top
}

std::string rendertext(const std::vector<HostReport> &hosts, long since, time_t now) {
  char buf[128];
  char date[16];
  std::snprintf(buf, sizeof buf, "Statistics since %s\n", shortdate(static_cast<int32_t>(since), date));
  std::string out = buf;
  std::snprintf(buf, sizeof buf, "%-10s %5s %-11s %6s %6s %10s %10s %7s %6s %s\n", "host", "calls", "connected",
                "sent", "recv", "bytes out", "bytes in", "packets", "errors", "status");
  out += buf;
  for (const HostReport &h : hosts)
    if (h.hasstats) out += statsline(h);
  out += callstext(hosts);
  // For each host, the order is: call in progress, queue, executions, failed jobs.
  for (const HostReport &h : hosts) {
    if (h.progress.present) out += progresstext(h, now);
    if (!h.queued.empty()) out += queuetext(h);
    out += exectext(h);
    if (!h.failed.empty()) out += failedtext(h);
  }
  return out;
}

std::string renderjson(const std::vector<HostReport> &hosts, long since) {
  // The whole document is written on one line, with a newline only at the end.
  std::string out = "{\"since\":" + jn(since) + ",\"hosts\":[";
  for (size_t i = 0; i < hosts.size(); i++) out += std::string(i ? "," : "") + jsonhost(hosts[i]);
  return out + "]}\n";
}
