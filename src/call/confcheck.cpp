/*
 * Checks a node's configuration by reading the system configuration file, then "systems", "passwd"
 * and "permissn" in its confdir and the modem files these name, and collecting each problem with
 * its file, line and hint in a Check. readlines keeps only lines that carry something, with their
 * line numbers, and keywordfile checks keyword=value lines against a table. modemfile reads one
 * modem file and sorts its line by device. passwd must be read before permissn and the inmodem
 * check, which both use its logins. Modem files are kept in a map by name, so each is read once
 * whether systems or inmodem names it.
 */
#include "call/confcheck.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "connect/modemconfig.h"
#include "proto/protocol.h"
#include "security/security.h"
#include "support/config.h"

namespace {

struct Line {
  int number;
  std::string text;
};

// The lines of a file that carry something: not empty, not a "#" comment
// (CR of CR LF files dropped).  False when the file cannot be read.
bool readlines(const std::string &path, std::vector<Line> *out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string text;
  // n counts every physical line, skipped ones included, so a kept line reports its real line
  // number in the file.
  for (int n = 1; std::getline(in, text); n++) {
    // Only one trailing CR is dropped, so "key=val\r" from a CR LF file compares like "key=val".
    if (!text.empty() && text.back() == '\r') text.pop_back();
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos || text[first] == '#') continue;
    out->push_back({n, text});
  }
  return true;
}

std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Bytes a terminal shows as they are; anything else as \xHH.
std::string shown(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    char buf[8];
    // A control or non-ASCII byte is escaped: byte 0x07 becomes the four characters "\x07". The
    // result is then cut to 80 characters plus "...", which keeps one report line bounded.
    std::snprintf(buf, sizeof buf, c < 0x20 || c > 0x7e ? "\\x%02x" : "%c", c);
    out += buf;
  }
  return out.size() > 80 ? out.substr(0, 80) + "..." : out;
}

std::vector<std::string> split(const std::string &text, const char *seps) {
  std::vector<std::string> out;
  size_t at = 0;
  // A run of separators gives no empty field, so every field is non-empty: "a,, b" split on " ,"
  // gives "a" and "b". Empty or all-separator text gives an empty vector.
  while ((at = text.find_first_not_of(seps, at)) != std::string::npos) {
    size_t end = text.find_first_of(seps, at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

struct Check {
  std::vector<ConfProblem> problems;
  void add(const std::string &file, int line, const std::string &problem, const std::string &hint) {
    problems.push_back({file, line, problem, hint});
  }
};

// A keyword=value file through a keyword table: the values read, by
// keyword, with their line.
struct KeyValue {
  std::string value;
  int line = 0;
};
using Values = std::map<std::string, KeyValue>;

Values keywordfile(Check &c, const std::string &path, const std::vector<Line> &lines, const KeywordTable &table,
                   const OptionTable &options, const char *page) {
  Values values;
  for (const Line &l : lines) {
    size_t eq = l.text.find('=');
    if (eq == std::string::npos) {
      c.add(path, l.number, "\"" + shown(l.text) + "\" is not keyword=value", std::string("see ") + page);
      continue;
    }
    std::string keyword = lower(l.text.substr(0, eq));
    std::string value = l.text.substr(eq + 1);
    if (table.find(keyword.c_str()) < 0) {
      c.add(path, l.number, "unknown keyword \"" + shown(keyword) + "\"", std::string("the keywords are in ") + page);
      continue;
    }
    // A later line with the same keyword replaces the earlier one, and its line number goes with
    // it.
    values[keyword] = {value, l.number};
    if (keyword != "options") continue;
    for (const std::string &w : split(lower(value), " \t,")) {
      bool known = false;
      for (size_t i = 0; i < options.count; i++) {
        std::string name = options.rows[i].name;
        // A word is known when it equals an option name or is "no" followed by one. With an option
        // "direct", both "direct" and "nodirect" pass.
        if (w == name || (w.size() > 2 && w.compare(0, 2, "no") == 0 && w.substr(2) == name)) known = true;
      }
      if (!known) c.add(path, l.number, "unknown option \"" + shown(w) + "\"", std::string("the options are in ") + page);
    }
  }
  return values;
}

// Files holding passwords: only their owner may read or write them.
void privatefile(Check &c, const std::string &path, const char *what) {
  struct stat st;
  // Nothing is reported when stat fails or no group or other bits are set. A file of mode 0640 is
  // reported as "mode 0640".
  if (stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  c.add(path, 0, std::string("mode ") + mode + ": others may read or change it, and it holds the " + what,
        "chmod 600 " + path);
}

enum class Kind { none, modem, direct, tcp, listen, stdio, exec };

struct ModemFile {
  bool exists = false;
  Kind kind = Kind::none;
  std::string device;
  int deviceline = 0;
};

ModemFile modemfile(Check &c, const std::string &confdir, const std::string &name) {
  ModemFile m;
  std::string path = confdir + "/" + name + ".MDM";
  std::vector<Line> lines;
  if (!readlines(path, &lines)) return m;
  m.exists = true;
  Values v = keywordfile(c, path, lines, modemkeywords, modemoptions, "velkpost-modem(5)");
  m.device = v.count("device") ? v["device"].value : "";
  m.deviceline = v.count("device") ? v["device"].line : 0;
  // Only the first word of device= decides the kind. A device that is neither network, exec nor
  // stdio is a direct line when options= holds the word "direct", else a modem.
  std::string dev = m.device.substr(0, m.device.find_first_of(" \t"));
  bool direct = false;
  if (v.count("options"))
    for (const std::string &w : split(lower(v["options"].value), " \t,")) direct = direct || w == "direct";
  if (dev.compare(0, 11, "tcp-listen:") == 0) m.kind = Kind::listen;
  else if (dev.compare(0, 4, "tcp:") == 0) m.kind = Kind::tcp;
  else if (dev.compare(0, 5, "exec:") == 0) m.kind = Kind::exec;
  else if (dev == "stdio") m.kind = Kind::stdio;
  else m.kind = direct ? Kind::direct : Kind::modem;
  return m;
}

// Evidence of uucico -w: a login of passwd that is also an account of this
// machine (the getty set-up), or a forced command "uucico -w" in the spool
// owner's authorized_keys (the ssh set-up).  "" when there is none.
std::string passiveevidence(const std::set<std::string> &logins, const std::string &spooldir) {
  // The set is sorted, so the first login that is also a local account is the one named.
  for (const std::string &l : logins)
    if (getpwnam(l.c_str()) != nullptr) return "the login " + l + " is also an account of this machine";
  struct stat st;
  // No spool directory set, or one that cannot be examined, gives no ssh evidence.
  if (spooldir.empty() || stat(spooldir.c_str(), &st) != 0) return "";
  const struct passwd *pw = getpwuid(st.st_uid);
  if (pw == nullptr || pw->pw_dir == nullptr) return "";
  std::string keys = std::string(pw->pw_dir) + "/.ssh/authorized_keys";
  std::ifstream in(keys);
  std::string line;
  while (std::getline(in, line))
    if (line.find("uucico -w") != std::string::npos) return keys + " runs uucico -w";
  return "";
}

}  // namespace

std::string formatproblem(const ConfProblem &p) {
  std::string place = p.line > 0 ? p.file + ":" + std::to_string(p.line) : p.file;
  return place + ": " + p.problem + (p.hint.empty() ? "" : " (" + p.hint + ")");
}

std::vector<ConfProblem> checkconfiguration(const std::string &configpath) {
  Check c;
  std::vector<Line> lines;
  if (!readlines(configpath, &lines)) {
    c.add(configpath, 0, std::string("cannot be read: ") + std::strerror(errno),
          "set VELKSYSRC to the system configuration file");
    return c.problems;
  }
  Values conf = keywordfile(c, configpath, lines, configtable, configoptions, "velkpost-config(5)");
  for (size_t i = 0; i < configtable.size(); i++) {
    const ConfigRow &row = configtable.row(i);
    if ((row.flags & CF_REQUIRED) && !conf.count(row.keyword))
      c.add(configpath, 0, std::string("required keyword \"") + row.keyword + "\" missing",
            "see velkpost-config(5)");
  }
  std::string confdir = conf.count("confdir") ? conf["confdir"].value : "";
  std::string spooldir = conf.count("spooldir") ? conf["spooldir"].value : "";
  // Without confdir none of the other files can be found, so only the configuration file's
  // problems are returned.
  if (confdir.empty()) return c.problems;

  // systems: neighbours, their modem files and protocols.
  std::string systems = confdir + "/systems";
  std::map<std::string, ModemFile> modems;
  std::string letters;
  // The protocol letters come from the protocols table, read up to its entry with letter '\0'.
  for (int i = 0; protocols[i].letter != '\0'; i++) letters += protocols[i].letter;
  lines.clear();
  // An unreadable systems file is reported, but the check goes on with no systems lines, to
  // passwd, permissn and inmodem.
  if (!readlines(systems, &lines)) {
    c.add(systems, 0, std::string("cannot be read: ") + std::strerror(errno), "uusetup writes one");
  } else {
    privatefile(c, systems, "passwords this system logs in with");
  }
  for (const Line &l : lines) {
    std::vector<std::string> f = split(l.text, " \t");
    if (f.size() < 6) {
      c.add(systems, l.number, "system line with " + std::to_string(f.size()) + " fields",
            "name, time, modem, speed, phone, protocol, then the login script");
      continue;
    }
    // Each modem name is read once. A missing file is cached too, with exists false, so every
    // systems line naming it is reported.
    if (!modems.count(f[2])) modems[f[2]] = modemfile(c, confdir, f[2]);
    if (!modems[f[2]].exists)
      c.add(systems, l.number, "system " + shown(f[0]) + ": no modem file " + confdir + "/" + shown(f[2]) + ".MDM",
            "write it, or name a modem file that exists");
    // split yields no empty fields, so f[5][0] always exists here. A protocol field starting with
    // '*' holds no protocol letters to check.
    if (f[5][0] == '*') continue;  // the time service
    for (char p : f[5])
      if (letters.find(p) == std::string::npos)
        c.add(systems, l.number, "system " + shown(f[0]) + ": protocol \"" + shown(std::string(1, p)) +
                                     "\" is not one this program has",
              "it has " + letters);
  }

  // passwd: the logins.
  std::string passwd = confdir + "/passwd";
  std::set<std::string> logins;
  lines.clear();
  if (readlines(passwd, &lines)) {
    privatefile(c, passwd, "password hashes");
    // The login is the text before the first ':', or the whole line when it has none.
    for (const Line &l : lines) logins.insert(l.text.substr(0, l.text.find(':')));
  }

  // permissn: keywords, and logins passwd must have.
  std::string permissn = confdir + "/permissn";
  lines.clear();
  if (readlines(permissn, &lines)) {
    for (const Line &l : lines)
      for (const std::string &word : split(l.text, " \t\\")) {
        size_t eq = word.find('=');
        std::string keyword = word.substr(0, eq);
        // A word with no '=' is reported as an unknown keyword, showing the whole word.
        if (eq == std::string::npos || !permissionkeyword(keyword)) {
          c.add(permissn, l.number, "unknown keyword \"" + shown(keyword) + "\"",
                "the keywords are in velkpost-permissn(5)");
          continue;
        }
        // The keyword is matched in any letter case, and its value is a colon-separated list in
        // which each login must be in passwd.
        if (lower(keyword) != "logname") continue;
        for (const std::string &login : split(word.substr(eq + 1), ":"))
          if (!logins.count(login))
            c.add(permissn, l.number, "LOGNAME " + shown(login) + " has no entry in " + passwd,
                  "add its line to passwd, or remove it here");
      }
  }

  // The answering line and a -w set-up.
  if (conf.count("inmodem")) {
    std::string in = conf["inmodem"].value;
    if (!modems.count(in)) modems[in] = modemfile(c, confdir, in);
    const ModemFile &m = modems[in];
    if (!m.exists) {
      c.add(configpath, conf["inmodem"].line, "inmodem: no modem file " + confdir + "/" + shown(in) + ".MDM",
            "write it, or name a modem file that exists");
    } else if (m.kind != Kind::stdio && m.kind != Kind::direct) {
      std::string why = passiveevidence(logins, spooldir);
      if (!why.empty())
        c.add(configpath, conf["inmodem"].line,
              "a -w set-up (" + why + ") answers through inmodem " + shown(in) + ", device \"" + shown(m.device) +
                  "\", a line that is not standard input or a direct line",
              "uucico -w refuses it: set inmodem to a modem file with device=stdio");
    }
  }
  return c.problems;
}

int reportconfiguration(const std::string &configpath) {
  std::vector<ConfProblem> problems = checkconfiguration(configpath);
  // Standard output is flushed before the closing line goes to standard error, so on a shared
  // terminal the count comes after the problems.
  for (const ConfProblem &p : problems) std::printf("%s\n", formatproblem(p).c_str());
  std::fflush(stdout);
  if (problems.empty()) std::fprintf(stderr, "%s: no problems found\n", configpath.c_str());
  else std::fprintf(stderr, "%s: %zu problem(s) found\n", configpath.c_str(), problems.size());
  return problems.empty() ? 0 : 1;
}
