/*
 * Converts between E command lines and exec jobs. parseecommand splits a received line into an
 * EOffer, and ecommandjob turns that offer into an ExecJob whose only file and input is the
 * received data file. For sending, ecommandfits decides whether a job can travel as one E command,
 * and formatecommand builds that line.
 */
#include "transfer/ecommand.h"

#include <cstring>

#include "transfer/filemode.h"

namespace {

// Words are split on blanks and tabs only; runs of them count as one separator.
std::vector<std::string> blankwords(const char *text) {
  std::vector<std::string> words;
  const char *p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '\0') break;
    const char *start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') p++;
    words.emplace_back(start, static_cast<size_t>(p - start));
  }
  return words;
}

bool option(const XferCommand &cmd, char letter) { return strchr(cmd.options, letter) != nullptr; }

// NOTIFY words that say nothing.
bool nonotify(const std::string &word) { return word.empty() || word == "\"\"" || word == "dummy"; }

}  // namespace

bool parseecommand(const char *line, EOffer *offer, std::string *why) {
  *offer = EOffer();
  if (line[0] != 'E') {
    *why = "not an E command";
    return false;
  }
  if (splitxfercmd(line, &offer->cmd) != SplitResult::ok) {
    *why = "a field is too long";
    return false;
  }
  // After "E", words 0 to 7 are FROM TO USER -OPTIONS TEMP MODE NOTIFY SIZE; word 8 onward is the
  // command.
  std::vector<std::string> words = blankwords(line + 1);
  if (words.size() < 9) {
    *why = "fewer words than FROM TO USER -OPTIONS TEMP MODE NOTIFY SIZE COMMAND";
    return false;
  }
  offer->mode = octalmode(words[5].c_str());
  offer->notify = nonotify(words[6]) ? "" : words[6];
  offer->hassize = sizeword(words[7].c_str(), &offer->size);
  if (!offer->hassize) {
    *why = "no size: " + words[7];
    return false;
  }
  // The command keeps every remaining word, however many there are.
  offer->command.assign(words.begin() + 8, words.end());
  return true;
}

ExecJob ecommandjob(const EOffer &offer, const std::string &sender) {
  ExecJob job;
  job.command = offer.command;
  job.user = offer.cmd.user;
  job.system = sender;
  job.files.push_back({offer.cmd.tofile, ""});
  job.input = offer.cmd.tofile;
  if (option(offer.cmd, 'R')) job.requester = offer.notify;
  // Without N the sender hears only of failure.
  job.notify = option(offer.cmd, 'N') ? Notify::never : Notify::failure;
  job.shell = option(offer.cmd, 'e');
  return job;
}

std::string ecommandxname(const std::string &to) {
  // "C.xyz" gives "X.xyz"; a name of two characters or fewer gives "".
  return to.size() > 2 ? "X." + to.substr(2) : std::string();
}

bool ecommandfits(const ExecJob &job, const std::string &data, const std::string &node) {
  // Only a job that runs on that single data file as input, with no output, status file or
  // returned input, can be sent as E.
  return job.files.size() == 1 && job.files[0].spool == data && job.files[0].name.empty() &&
         job.input == data && job.output.empty() && job.statusfile.empty() && !job.returninput &&
         job.notify != Notify::always && job.system == node && !job.command.empty();
}

std::string formatecommand(const XferCommand &data, const std::string &mode, const ExecJob &job,
                           uint64_t size, bool decimal, size_t limit) {
  if (job.user.empty() || job.user.size() > static_cast<size_t>(XFERUSER_MAX) ||
      !xferwordok(job.user.c_str()))
    return "";
  std::string options = "-C";
  // N when the sender wants no notice; otherwise Z, which asks for notice of failure only.
  options += job.notify == Notify::never ? "N" : "Z";
  if (!job.requester.empty()) options += "R";
  if (job.shell) options += "e";
  char number[24];
  formatsize(number, sizeof number, size, decimal);
  std::string text = std::string("E ") + data.fromfile + " " + data.tofile + " " + job.user + " " +
                     options + " " + data.spoolfile + " " + mode + " " +
                     (job.requester.empty() ? "\"\"" : job.requester) + " " + number;
  for (const std::string &w : job.command) text += " " + w;
  // "" when the full line would be longer than limit.
  if (text.size() > limit) return "";
  return text;
}
