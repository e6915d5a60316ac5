/*
 * Queues mail notices about finished or failed transfers and about arriving files as files in
 * NOTICE_DIR, and later hands them to the mail submitter. noticemessage and arrivalmessage build
 * the text from a work line or an S command, and return "" when the options ask for no notice or
 * the recipient word is unacceptable. writenotice stores the recipient on the first line, followed
 * by the message, under a temporary name that is renamed to an "n." name only once the file is
 * synced. sendnotices then sends each "n." file with sendone and clears temporary files left by
 * dead processes. Every piece of outside text passes through noticetext.
 */
#include "transfer/jobnotice.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exec/submit.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/spooltemp.h"
#include "support/workqueue.h"
#include "transfer/xfercmd.h"

namespace {

struct NoticeState {
  // Set by writenotice and read by noticesqueued; nothing here clears it.
  bool queued = false;  // this process queued a message
};
NoticeState noticestate;

// The words of a work line (blanks separate them).
std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < line.size()) {
    // Runs of blanks and tabs separate words and never yield empty words, so "S a  b" gives S, a,
    // b.
    size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) end = line.size();
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

bool readall(int fd, std::string *text) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
    // More than 65536 bytes counts as failure, and sendone then removes the file as foreign.
    if (text->size() > 65536) return false;
  }
}

// Sends one queued message (the file name in NOTICE_DIR); true when it
// was handed over and removed.
bool sendone(const std::string &name) {
  std::string path = std::string(NOTICE_DIR) + "/" + name;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  bool ok = readall(fd, &text);
  close(fd);
  size_t nl = text.find('\n');
  // Without a newline the recipient is "", which noticerecipient refuses.
  std::string to = nl == std::string::npos ? "" : text.substr(0, nl);
  // A file that cannot be read whole, or whose first line is not a valid name, is removed rather
  // than kept for later runs.
  if (!ok || !noticerecipient(to)) {
    logmsg(0, "jobnotice: %s is not a message this system wrote; removed", path.c_str());
    unlink(path.c_str());
    return false;
  }
  RunResult r = submittext("", {to}, text.substr(nl + 1));
  // A submitter that did not start or exited non-zero leaves the file in place for the next
  // sendnotices.
  if (!r.started || r.status != 0) {
    logmsg(0, "jobnotice: notification to %s not sent (%s); kept for the next run", to.c_str(),
           noticetext(r.started ? describe(r, 600) : r.why, 200).c_str());
    return false;
  }
  unlink(path.c_str());
  logmsg(1, "jobnotice: notification sent to %s", to.c_str());
  return true;
}

}  // namespace

bool noticerecipient(const std::string &name) {
  // Accepts 1 to 32 letters, digits, '.', '_' or '-', and never a leading '-', so the name cannot
  // look like an option.
  if (name.empty() || name.size() > 32 || name[0] == '-') return false;
  for (unsigned char c : name)
    if (!isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

std::string noticetext(const std::string &text, size_t max, bool lines) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= max) break;
    // Bytes outside printable ASCII become '?', and '\n' is kept only when lines is true; output
    // stops at max characters, so "abc\x01" with max 3 gives "abc".
    out += (c >= 0x20 && c <= 0x7e) || (lines && c == '\n') ? static_cast<char>(c) : '?';
  }
  return out;
}

std::string noticemessage(const std::string &line, const std::string &job, const std::string &system,
                          bool failed, const std::string &reason, std::string *to) {
  std::vector<std::string> w = words(line);
  // A notice is wanted only when the fifth word holds options starting with '-' and including 'm';
  // for "S src dst user -Cm" the recipient is user.
  if (w.size() < 5 || w[4].empty() || w[4][0] != '-' || w[4].find('m') == std::string::npos) return "";
  if (!noticerecipient(w[3])) return "";
  *to = w[3];
  // An S line sent src from here to sys!dst; any other verb fetched sys!src into dst.
  bool send = w[0] == "S";
  std::string sys = noticetext(system, 64);
  std::string node = noticetext(settext(settings.nodename), 64);
  std::string what = send ? "copy " + noticetext(w[1], 200) + " to " + sys + "!" + noticetext(w[2], 200)
                          : "copy " + sys + "!" + noticetext(w[1], 200) + " to " + noticetext(w[2], 200);
  std::string outcome = failed ? "failed" : send ? "sent" : "received";
  std::string text = "To: " + *to + "\n";
  text += "Subject: UUCP job " + noticetext(job, 64) + " (" + sys + "): " + outcome + "\n";
  text += "Auto-Submitted: auto-generated\n\n";
  text += failed ? "A file transfer you queued on " + node + " has failed and will not be tried again.\n\n"
                 : "A file transfer you queued on " + node + " is done.\n\n";
  text += "Job:     " + noticetext(job, 64) + "\n";
  text += "Request: " + what + "\n";
  text += "Result:  " + (failed ? "failed: " + noticetext(reason, 300) : outcome) + "\n";
  if (failed) text += "\nuustat -a shows the failed job; uustat -r " + noticetext(job, 64) + " queues it again.\n";
  return text;
}

namespace {
// Writes one message for to into NOTICE_DIR (see the header); what names
// it in the log.
bool writenotice(const std::string &to, const std::string &message, const std::string &what) {
  if (!makeprivatedirs(NOTICE_DIR)) {
    logmsg(0, "jobnotice: cannot make %s (%s); no notification for %s", NOTICE_DIR, strerror(errno),
           what.c_str());
    return false;
  }
  std::string temp = std::string(NOTICE_DIR) + "/" + spooltemplate("t");
  int fd = mkstemp(&temp[0]);
  // fsync comes before the rename so the content is on disk before the "n." name appears; a
  // failing close also counts as failure.
  bool ok = fd >= 0 && fchmod(fd, 0600) == 0 && writeall(fd, to + "\n" + message) && fsync(fd) == 0;
  if (fd >= 0) ok = close(fd) == 0 && ok;
  // The template's first character is replaced by 'n', so the stored name keeps mkstemp's unique
  // part and matches the "n." prefix that sendnotices looks for.
  std::string final = std::string(NOTICE_DIR) + "/n" + temp.substr(std::strlen(NOTICE_DIR) + 2);
  if (ok) ok = rename(temp.c_str(), final.c_str()) == 0;
  if (!ok) {
    logmsg(0, "jobnotice: cannot queue the notification for %s (%s)", what.c_str(), strerror(errno));
    // fd >= 0 means the temporary file was created and must go.
    if (fd >= 0) unlink(temp.c_str());
    return false;
  }
  // Syncing the directory makes the rename itself durable.
  syncdirectory(NOTICE_DIR);
  noticestate.queued = true;
  logmsg(2, "jobnotice: notification to %s queued for %s", to.c_str(), what.c_str());
  return true;
}
}  // namespace

bool queuenotice(const std::string &line, const std::string &job, const std::string &system, bool failed,
                 const std::string &reason) {
  std::string to;
  std::string message = noticemessage(line, job, system, failed, reason, &to);
  if (message.empty()) return false;
  return writenotice(to, message, "job " + noticetext(job, 64));
}

std::string arrivalmessage(const std::string &cmdline, const std::string &system, const std::string &localname,
                           std::string *to) {
  std::vector<std::string> w = words(cmdline);
  // An arrival notice needs an S command of at least eight words whose options include 'n'; word 7
  // names the user to tell.
  if (w.size() < 8 || w[0] != "S" || w[4].empty() || w[4][0] != '-' || w[4].find('n') == std::string::npos)
    return "";
  // The recipient must also be a local account.
  if (!noticerecipient(w[7]) || getpwnam(w[7].c_str()) == nullptr) return "";
  *to = w[7];
  std::string sys = noticetext(system, 64);
  std::string text = "To: " + *to + "\n";
  text += "Subject: UUCP file from " + sys + " arrived\n";
  text += "Auto-Submitted: auto-generated\n\n";
  text += "A file sent by " + noticetext(w[3], 64) + " on " + sys + " has arrived on " +
          noticetext(settext(settings.nodename), 64) + ".\n\n";
  text += "File:    " + noticetext(localname, 300) + "\n";
  text += "From:    " + sys + "!" + noticetext(w[1], 200) + "\n";
  return text;
}

bool queuearrival(const std::string &cmdline, const std::string &system, const std::string &localname) {
  std::string to;
  std::string message = arrivalmessage(cmdline, system, localname, &to);
  if (message.empty()) return false;
  return writenotice(to, message, "a file from " + noticetext(system, 64));
}

bool noticesqueued() { return noticestate.queued; }

int sendnotices() {
  DIR *d = opendir(NOTICE_DIR);
  if (d == nullptr) return 0;
  std::vector<std::string> ready;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    pid_t pid = 0;
    // A temporary file of a process that no longer runs is a leftover from an interrupted write;
    // files of live processes stay, since those processes may still be writing them.
    if (name.compare(0, 2, "n.") == 0) ready.push_back(name);
    else if (spooltempof(name, "t", &pid) && processgone(pid))
      unlink((std::string(NOTICE_DIR) + "/" + name).c_str());
  }
  closedir(d);
  int sent = 0;
  // Files that fail to send are not counted and stay for a later run, except foreign ones, which
  // sendone removes.
  for (const std::string &name : ready) sent += sendone(name) ? 1 : 0;
  return sent;
}
