/*
 * Reads and writes execution files. parsexfile splits the text into lines, drops a CR before LF,
 * skips comments and blank lines, refuses control characters and overlong words, and hands each
 * line whose type letter stands alone to a Reader. The Reader fills the ExecJob and remembers the
 * kinds of line already seen, so a repeated once-only line is refused. writexfile works in the
 * other direction: it checks each field with the same word and spool-name tests the reader
 * applies, writes U first and C last, and returns "" on the first field it cannot represent.
 */
#include "exec/xfile.h"

#include <cstring>

namespace {

// Runs of blanks and tabs separate words, so "C  a\tb" gives "C", "a" and "b".
std::vector<std::string> splitwords(const std::string &line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
    // A trailing run of blanks adds no empty word.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool fail(std::string *why, const std::string &text) {
  *why = text;
  return false;
}

// A simple name inside the execution directory.
bool simplename(const std::string &name) {
  // The name must have no slash, and "." and ".." are refused, so a linked file stays inside the
  // execution directory.
  return xword(name) && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Lines that may appear at most once, by their letter; Z, N and n count as
// one kind.
char kindof(char type) { return type == 'N' || type == 'n' ? 'Z' : type == 'E' ? 'e' : type; }

// One Reader serves one parse, writing into job and, on failure, into why.
struct Reader {
  ExecJob *job;
  std::string *why;
  // Holds kind letters, not line letters, so Z, N and n share one entry.
  std::string seen;  // kinds met so far

  // For example, "Z" followed by "n" gives kind 'Z' both times, so the second line fails with
  // "more than one n line".
  bool once(char type) {
    char k = kindof(type);
    if (seen.find(k) != std::string::npos) return fail(why, std::string("more than one ") + type + " line");
    seen += k;
    return true;
  }

  bool item(const std::vector<std::string> &w) {
    // The type is the first character of the first word; args counts the words after it.
    char type = w[0][0];
    size_t args = w.size() - 1;
    switch (type) {
      case 'C':
        if (!once(type)) return false;
        if (args == 0) return fail(why, "C line names no program");
        if (args > XFILE_ARGS_MAX) return fail(why, "C line has too many words");
        job->command.assign(w.begin() + 1, w.end());
        return true;
      case 'U':
        if (!once(type)) return false;
        if (args != 2) return fail(why, "U line needs a user and a system");
        job->user = w[1];
        job->system = w[2];
        return true;
      case 'F':
        // F lines may repeat; only their number is bounded, by XFILE_FILES_MAX.
        if (args < 1 || args > 2) return fail(why, "F line needs a spool file and at most a name");
        if (job->files.size() >= XFILE_FILES_MAX) return fail(why, "more F lines than a job may have");
        if (!xspoolname(w[1])) return fail(why, "F line names no data file of the spool: " + w[1]);
        if (args == 2 && !simplename(w[2])) return fail(why, "F line gives no simple name: " + w[2]);
        // The name stays "" when the line gives only the spool file.
        job->files.push_back({w[1], args == 2 ? w[2] : ""});
        return true;
      case 'I':
        if (!once(type)) return false;
        if (args != 1 || !xspoolname(w[1])) return fail(why, "I line names no data file of the spool");
        job->input = w[1];
        return true;
      case 'O':
        if (!once(type)) return false;
        if (args < 1 || args > 2) return fail(why, "O line needs a file and at most a system");
        job->output = w[1];
        job->outputsystem = args == 2 ? w[2] : "";
        return true;
      case 'R':
        if (!once(type)) return false;
        if (args != 1) return fail(why, "R line needs one address");
        job->requester = w[1];
        return true;
      case 'M':
        if (!once(type)) return false;
        if (args != 1) return fail(why, "M line needs one file name");
        job->statusfile = w[1];
        return true;
      // E is counted as the same kind as e but sets nothing, so shell stays false, meaning the
      // program runs directly.
      case 'Z': case 'N': case 'n': case 'B': case 'e': case 'E':
        if (!once(type)) return false;
        if (type == 'Z') job->notify = Notify::failure;
        if (type == 'N') job->notify = Notify::never;
        if (type == 'n') job->notify = Notify::always;
        if (type == 'B') job->returninput = true;
        if (type == 'e') job->shell = true;
        return true;
      default:
        // Unknown letters are accepted and ignored, so lines from other writers do not fail the
        // file.
        return true;  // a line type of another writer
    }
  }
};

}  // namespace

// Only bytes 0x21 to 0x7e pass. "a b" fails on the blank, and any byte of a UTF-8 character fails
// at 0x80 or above.
bool xword(const std::string &word) {
  if (word.empty() || word.size() > XFILE_WORD_MAX) return false;
  for (unsigned char c : word)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

bool xspoolname(const std::string &name) { return plainspoolname(name, 'D'); }

bool plainspoolname(const std::string &name, char letter) {
  // "D.x" is the shortest name accepted, at 3 characters; names over 64 characters are refused.
  if (name.size() < 3 || name.size() > 64 || name[0] != letter || name[1] != '.') return false;
  // Any "..", even "D..x", is refused, so a name can never climb out of the spool directory.
  if (name.find("..") != std::string::npos) return false;
  for (size_t i = 2; i < name.size(); i++) {
    char c = name[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool parsexfile(const std::string &text, ExecJob *job, std::string *why) {
  *job = ExecJob();
  if (text.size() > XFILE_SIZE_MAX) return fail(why, "execution file larger than 64 KB");
  if (text.find('\0') != std::string::npos) return fail(why, "execution file holds a NUL byte");
  Reader r{job, why, ""};
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // After the last line pos can pass the size by one, which ends the loop.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Comment lines are skipped before the control-character check, so a comment may hold control
    // characters.
    if (line.empty() || line[0] == '#') continue;
    for (unsigned char c : line)
      if ((c < 0x20 && c != '\t') || c == 0x7f) return fail(why, "a line holds a control character");
    // The letter stands alone: "Cfoo" is no C line.
    if (line.size() > 1 && line[1] != ' ' && line[1] != '\t') continue;
    // Word length is checked per word, after splitting.
    std::vector<std::string> w = splitwords(line);
    for (const std::string &word : w)
      if (word.size() > XFILE_WORD_MAX) return fail(why, "a word longer than 255 characters");
    // The first bad line stops the parse, and its reason is left in *why.
    if (!r.item(w)) return false;
  }
  // Only C and U are required; every other line is optional.
  if (job->command.empty()) return fail(why, "no C line");
  if (job->user.empty()) return fail(why, "no U line");
  return true;
}

std::string writexfile(const ExecJob &job, std::string *why) {
  // The lambda returns "", so every refusal below sets *why and yields the empty text callers test
  // for.
  auto bad = [why](const std::string &what) {
    *why = what + " holds a blank or a control character, or is empty or too long";
    return std::string();
  };
  if (job.command.empty() || job.command.size() > XFILE_ARGS_MAX) return bad("the command");
  if (!xword(job.user)) return bad("the user");
  if (!xword(job.system)) return bad("the system");
  std::string text = "U " + job.user + " " + job.system + "\n";
  // The comma expression sets *why, then returns "".
  if (job.files.size() > XFILE_FILES_MAX) return (*why = "too many data files", std::string());
  for (const XFileData &f : job.files) {
    if (!xspoolname(f.spool)) return bad("a data file name");
    if (!f.name.empty() && !simplename(f.name)) return bad("a file name");
    text += "F " + f.spool + (f.name.empty() ? "" : " " + f.name) + "\n";
  }
  if (!job.input.empty()) {
    if (!xspoolname(job.input)) return bad("the input file name");
    text += "I " + job.input + "\n";
  }
  if (!job.output.empty()) {
    if (!xword(job.output) || (!job.outputsystem.empty() && !xword(job.outputsystem))) return bad("the output");
    text += "O " + job.output + (job.outputsystem.empty() ? "" : " " + job.outputsystem) + "\n";
  }
  if (!job.requester.empty()) {
    if (!xword(job.requester)) return bad("the requester's address");
    text += "R " + job.requester + "\n";
  }
  if (!job.statusfile.empty()) {
    if (!xword(job.statusfile)) return bad("the status file name");
    text += "M " + job.statusfile + "\n";
  }
  if (job.notify == Notify::never) text += "N\n";
  if (job.notify == Notify::always) text += "n\n";
  // The default, failure, is still written out as an explicit Z line.
  if (job.notify == Notify::failure) text += "Z\n";
  if (job.returninput) text += "B\n";
  if (job.shell) text += "e\n";
  // The command words are checked only here, after the rest of the text is built, and C goes last.
  std::string c = "C";
  for (const std::string &word : job.command) {
    if (!xword(word)) return bad("an argument");
    c += " " + word;
  }
  return text + c + "\n";
}
