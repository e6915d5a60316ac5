/*
 * Plays the scripted remote side of a UUCP call over a PeerLine. runcall builds a Call, whose run
 * does the start-up exchange (callstart when the script places the call, answerstart otherwise),
 * opens the g link, then enters master or slave. Master works through the script's jobs and then
 * offers H. Slave answers the program's S, E, R and H commands, and the two hand control back and
 * forth on HN. Commands travel as NUL-ended text split over g packets, and file data ends with an
 * empty packet. The feature mask agreed at start-up (agreed_, decimal_) later governs size words,
 * restart offsets and E commands.
 */
#include "convo.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fieldpeer {
namespace {

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> w;
  std::istringstream in(text);
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

// An empty string is neither octal nor a number, so a missing word fails these checks.
bool isoctal(const std::string &s) {
  return !s.empty() && s.find_first_not_of("01234567") == std::string::npos;
}

bool isnumber(const std::string &s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Keeps the text after the last slash: "a/b/c" gives "c", a name without a slash is returned
// whole, and "a/" gives "".
std::string basename(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the whole file as bytes; false only when it cannot be opened.
bool readfile(const std::string &path, std::string *data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *data = all.str();
  return true;
}

// Truncates any existing file; true only if the stream is still good after the write.
bool writefile(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// One call's state; line_ and s_ are references, so the PeerLine and Script must outlive the Call.
class Call {
 public:
  Call(PeerLine &line, const Script &script) : line_(line), s_(script), g_(line, script.g) {}
  bool run();

 private:
  bool answerstart();
  bool callstart();
  bool sendcmd(const std::string &text);
  bool readcmd(std::string *text);
  bool sendfile(const std::string &data);
  bool receivefile(std::string *data);
  bool master();
  bool slave();
  bool offer(const Job &job);
  bool request(const Job &job);
  bool flood(const Job &job);
  bool take(const std::vector<std::string> &cmd);
  bool serve(const std::vector<std::string> &cmd);
  bool hangup();
  const Refusal *refusal(const std::string &name) const;
  void agreefeatures(unsigned theirs);
  // Bit 01 of the agreed mask is the sizes convention (NOTIFY, SIZE and MAXSIZE words).
  bool sizes() const { return (agreed_ & 01) != 0; }
  std::string sizeword(size_t size) const;

  PeerLine &line_;
  const Script &s_;
  GLink g_;
  // Shared by master and slave, so after an HN the master resumes with the next unsent job.
  size_t nextjob_ = 0;
  unsigned agreed_ = 0;       // the conventions in force
  bool decimal_ = false;      // the program asked for decimal sizes
  // Counts across all flood jobs of the call, so each flood command's text differs even over
  // several F jobs.
  int flooded_ = 0;  // flood commands sent in this call
};

void Call::agreefeatures(unsigned theirs) {
  // Only bits 01 to 04 set on both sides are in force, while bit 010 of their mask alone asks for
  // decimal sizes: theirs 013 and ours 07 give agreed 03 with decimal true.
  agreed_ = theirs & s_.features & 07;
  decimal_ = (theirs & 010) != 0;
  line_.note("features: program 0%o, in force 0%o", theirs, agreed_);
}

std::string Call::sizeword(size_t size) const {
  char w[32];
  // A size of 255 is written as "255" in decimal, or otherwise as "0xff".
  std::snprintf(w, sizeof w, decimal_ ? "%zu" : "0x%zx", size);
  return w;
}

// A size word: 0x and hexadecimal, or decimal.
bool readsize(const std::string &w, size_t *size) {
  // The hex limit of 18 characters is "0x" plus 16 digits and the decimal limit is 19 digits, so
  // either fits in 64 bits; a bare "0x" is rejected, and "0x1A" gives 26.
  if (w.compare(0, 2, "0x") == 0) {
    if (w.size() == 2 || w.size() > 18 || w.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
      return false;
    *size = std::strtoull(w.c_str() + 2, nullptr, 16);
    return true;
  }
  if (!isnumber(w) || w.size() > 19) return false;
  *size = std::strtoull(w.c_str(), nullptr, 10);
  return true;
}

// We answer: prompt for the login (again each second until a name comes,
// as the caller may open the line after our first prompt), then Shere.
bool Call::answerstart() {
  if (!s_.loginuser.empty()) {
    std::string name, pass;
    bool got = false;
    // Up to 30 prompts, each waiting one second for a line; a wrong name counts as no name and
    // prompts again.
    for (int i = 0; i < 30 && !got; i++) {
      line_.send("\r\nlogin: ");
      got = line_.readline(&name, 1) && name == s_.loginuser;
      if (line_.gone()) return false;
    }
    line_.send("Password:");
    // The password line is read but not compared; the start fails only without a matching name or
    // a password line within 10 s.
    if (!got || !line_.readline(&pass, 10)) return false;
    line_.note("login: %s", name.c_str());
  }
  std::string msg;
  if (!line_.sendmsg("Shere=" + s_.name) || !line_.readmsg(&msg, 30)) return false;
  if (msg.empty() || msg[0] != 'S') return false;
  std::vector<std::string> w = words(msg);
  unsigned theirs = 0;
  bool sentmask = false;
  // The last -N word wins; a bare "-N" is taken as 011, sizes plus decimal.
  for (size_t i = 1; i < w.size(); i++)
    if (w[i].compare(0, 2, "-N") == 0) {
      sentmask = true;
      theirs = w[i].size() == 2 ? 011 : static_cast<unsigned>(std::strtoul(w[i].c_str() + 2, nullptr, 8));
    }
  // ROKN with our mask goes only when we speak features and the caller sent one, e.g. features 03
  // gives "ROKN03".
  if (s_.speaksfeatures && sentmask) {
    char ok[16];
    std::snprintf(ok, sizeof ok, "ROKN0%o", s_.features);
    line_.sendmsg(ok);
    agreefeatures(theirs);
  } else {
    line_.sendmsg("ROK");
  }
  line_.sendmsg("P" + s_.offer);
  // A longer U reply is still accepted when its second letter is g, but it is logged.
  if (!line_.readmsg(&msg, 30) || msg.size() < 2 || msg[0] != 'U') return false;
  if (msg.size() != 2) line_.deviation("protocol choice is not U and one letter: %s", msg.c_str());
  return msg[1] == 'g';
}

// We call: answer the login prompts, then the start-up messages.
bool Call::callstart() {
  if (!s_.loginuser.empty()) {
    // Matching "ogin:" and "ssword:" accepts either case of the first letter.
    if (!line_.expect("ogin:", 30)) return false;
    line_.send(s_.loginuser + "\r");
    if (!line_.expect("ssword:", 30)) return false;
    line_.send(s_.loginpass + "\r");
    line_.note("logged in as %s", s_.loginuser.c_str());
  }
  std::string msg;
  if (!line_.readmsg(&msg, 30) || msg.compare(0, 5, "Shere") != 0) return false;
  // With name beta, no hello and features 03 the first message reads "Sbeta -N03".
  std::string first = "S" + s_.name + (s_.hello.empty() ? "" : " " + s_.hello);
  if (s_.speaksfeatures) {
    char n[16];
    std::snprintf(n, sizeof n, " -N0%o", s_.features);
    first += n;
  }
  line_.sendmsg(first);
  if (!line_.readmsg(&msg, 30) || msg.compare(0, 3, "ROK") != 0) return false;
  if (!s_.speaksfeatures && msg != "ROK")
    line_.deviation("the answer to a caller without -N is %s", msg.c_str());
  if (s_.speaksfeatures && msg.compare(0, 4, "ROKN") == 0)
    agreefeatures(msg.size() == 4 ? 011 : static_cast<unsigned>(std::strtoul(msg.c_str() + 4, nullptr, 8)));
  if (!line_.readmsg(&msg, 30) || msg.empty() || msg[0] != 'P') return false;
  // Without g among the offered protocols we decline with UN and the start-up fails.
  if (msg.find('g', 1) == std::string::npos) {
    line_.sendmsg("UN");
    return false;
  }
  return line_.sendmsg("Ug");
}

bool Call::sendcmd(const std::string &text) {
  line_.note(">>> %s", text.c_str());
  // The NUL ends the command on the far side; it is then cut into packets of the link size. With
  // 64-byte packets, a 70-character command plus NUL makes one full packet and a 7-byte last part.
  std::string all = text + std::string(1, '\0');
  size_t size = g_.size();
  for (size_t at = 0; at < all.size(); at += size) {
    std::string part = all.substr(at, size);
    // Short leaves the last part short (sent as a short packet), Nul pads it with zeros, and Junk
    // with "PADDING-" indexed by offset, so the pattern keeps its place within the packet.
    if (part.size() < size && s_.fill == CmdFill::Nul) part.resize(size, '\0');
    while (part.size() < size && s_.fill == CmdFill::Junk) part.push_back("PADDING-"[part.size() % 8]);
    if (!g_.send(part)) return false;
  }
  return true;
}

bool Call::readcmd(std::string *text) {
  text->clear();
  for (;;) {
    std::string part;
    if (!g_.receive(&part)) return false;
    size_t nul = part.find('\0');
    // Text after the NUL in the final packet is dropped.
    text->append(part, 0, nul);
    if (nul != std::string::npos) break;
    // Gives up when more than 4096 bytes have come without a NUL.
    if (text->size() > 4096) return false;
  }
  line_.note("<<< %s", text->c_str());
  return true;
}

bool Call::sendfile(const std::string &data) {
  // Cuts the data into link-size chunks; the empty payload after them marks the end, so an empty
  // file sends only that marker.
  for (size_t at = 0; at < data.size(); at += g_.size())
    if (!g_.send(data.substr(at, g_.size()))) return false;
  return g_.send(std::string());
}

bool Call::receivefile(std::string *data) {
  data->clear();
  for (;;) {
    std::string part;
    if (!g_.receive(&part)) return false;
    if (part.empty()) return true;
    *data += part;
  }
}

const Refusal *Call::refusal(const std::string &name) const {
  // Script order decides: the first matching pattern wins, and with flags 0 a * also matches
  // slashes.
  for (const Refusal &r : s_.refusals)
    if (fnmatch(r.pattern.c_str(), name.c_str(), 0) == 0) return &r;
  return nullptr;
}

// Our S: offer a file, send it on SY.
bool Call::offer(const Job &job) {
  std::string data, reply;
  struct stat st;
  if (!readfile(job.from, &data) || stat(job.from.c_str(), &st) != 0) {
    line_.note("cannot read %s", job.from.c_str());
    return false;
  }
  char mode[16];
  // Only the permission bits go out, e.g. st_mode 0100644 gives "0644".
  std::snprintf(mode, sizeof mode, "0%o", static_cast<unsigned>(st.st_mode & 0777));
  std::string cmd = "S " + job.from + " " + job.to + " " + s_.user + " " + job.options + " D.0";
  if (job.mode != "none") cmd += " " + (job.mode.empty() ? std::string(mode) : job.mode);
  if (!job.notify.empty()) cmd += " " + job.notify;
  else if (sizes()) cmd += " \"\"";
  if (sizes()) cmd += " " + sizeword(data.size());
  if (!sendcmd(cmd) || !readcmd(&reply)) return false;
  if (reply.compare(0, 2, "SN") == 0) {
    line_.note("refused %s: %s", job.from.c_str(), reply.c_str());
    // A refusal finishes the job, not the call.
    return true;
  }
  if (reply.compare(0, 2, "SY") != 0) return false;
  if (!sendfile(data) || !readcmd(&reply)) return false;
  line_.note("sent %s: %zu bytes, %s", job.from.c_str(), data.size(), reply.c_str());
  // CY or CN both end the job normally; any other answer fails the call.
  return reply.compare(0, 2, "CY") == 0 || reply.compare(0, 2, "CN") == 0;
}

// Our R: fetch a file; its mode comes with RY.
bool Call::request(const Job &job) {
  std::string reply, data;
  std::string cmd = "R " + job.from + " " + job.to + " " + s_.user + " " + job.options;
  if (!job.notify.empty()) cmd += " " + job.notify;
  if (!sendcmd(cmd) || !readcmd(&reply))
    return false;
  if (reply.compare(0, 2, "RN") == 0) {
    line_.note("request %s refused: %s", job.from.c_str(), reply.c_str());
    return true;
  }
  if (reply.compare(0, 2, "RY") != 0) return false;
  std::vector<std::string> w = words(reply);
  std::string mode = w.size() > 1 ? w[1] : "";
  // w[0] exists because the reply starts with RY; a reply such as "RYX" or one without an octal
  // mode is only logged.
  if (w[0] != "RY" || !isoctal(mode)) line_.deviation("RY without a mode: %s", reply.c_str());
  if (!receivefile(&data)) return false;
  bool stored = writefile(job.to, data);
  // chmod only after a successful store with an octal mode; the 0755 mask strips write for group
  // and others and the set-id bits, so "0666" becomes 0644.
  if (stored && isoctal(mode)) chmod(job.to.c_str(), static_cast<mode_t>(std::stoul(mode, nullptr, 8) & 0755));
  line_.note("fetched %s: %zu bytes, mode %s, as %s", job.from.c_str(), data.size(),
             mode.empty() ? "none" : mode.c_str(), job.to.c_str());
  // CY or CN tells the program whether the file was stored.
  return sendcmd(stored ? "CY" : "CN");
}

// Commands no grant allows, each with its own text; every one must be
// refused.  The count of refusals goes to the transcript, also when the
// program ends the call in the middle.
bool Call::flood(const Job &job) {
  int refused = 0;
  bool ok = true;
  for (int i = 0; i < job.count && ok; i++) {
    int n = flooded_++;
    char cmd[160];
    // Three shapes in turn by n mod 3: an S into /etc, an R of an /etc file, and a one-letter
    // command from a fixed list. For n = 2 the letter is 'M' and the command reads "M flood 2
    // f4d2".
    switch (n % 3) {
      case 0:
        std::snprintf(cmd, sizeof cmd, "S /tmp/f%d /etc/flood-%d-%x %s - D.0 0644", n, n, n * 7919,
                      s_.user.c_str());
        break;
      case 1:
        std::snprintf(cmd, sizeof cmd, "R /etc/secret-%d-%x ~/r%d %s -", n, n * 104729, n,
                      s_.user.c_str());
        break;
      default:
        std::snprintf(cmd, sizeof cmd, "%c flood %d %x", "KLMNOPQUVW"[n % 10], n, n * 31337);
        break;
    }
    std::string reply;
    ok = sendcmd(cmd) && readcmd(&reply);
    if (!ok) break;
    std::string two = reply.substr(0, 2);
    // SN, RN and XN count as refusals; any other answer is logged and stops both the flood and the
    // call.
    if (two == "SN" || two == "RN" || two == "XN") {
      refused++;
    } else {
      line_.deviation("flood command %d answered %s", n, reply.c_str());
      ok = false;
    }
  }
  // Written also after a failed send or read, with the count reached so far.
  line_.note("flood: %d of %d commands refused%s", refused, job.count, ok ? "" : ", then the call ended");
  return ok;
}

bool Call::master() {
  while (nextjob_ < s_.jobs.size()) {
    const Job &job = s_.jobs[nextjob_++];
    // Any verb other than S or R runs a flood.
    bool ok = job.verb == 'S' ? offer(job) : job.verb == 'R' ? request(job) : flood(job);
    if (!ok) return false;
  }
  std::string reply;
  if (!sendcmd("H") || !readcmd(&reply)) return false;
  // HN means the program has work of its own, so we become the slave.
  if (reply == "HN") return slave();
  if (reply != "HY") return false;
  return sendcmd("HY") && hangup();
}

// The program's S: store the file in recvdir under its last name.
bool Call::take(const std::vector<std::string> &cmd) {
  // The slave passes only commands of at least 5 words, so cmd[2] exists; the checks below log
  // deviations without refusing.
  const std::string &to = cmd[2];
  if (cmd.size() < 7 || !isoctal(cmd[6]))
    line_.deviation("S without a mode: to %s", to.c_str());
  size_t announced = 0;
  bool hassize = cmd.size() >= 9 && readsize(cmd[8], &announced);
  if (sizes() && !hassize) line_.deviation("S without NOTIFY and SIZE: to %s", to.c_str());
  if (!sizes() && cmd.size() >= 9) line_.deviation("S with a size word unasked: %s", cmd[8].c_str());
  if (sizes() && decimal_ && cmd.size() >= 9 && cmd[8].compare(0, 2, "0x") == 0)
    line_.deviation("S with a hexadecimal size after we asked for decimal: %s", cmd[8].c_str());
  if (const Refusal *r = refusal(to)) return sendcmd(r->reply);
  // Directories in the target name are dropped, so every file lands directly in recvdir.
  std::string data, path = s_.recvdir + "/" + basename(to);
  // With restart agreed, a peer says where the data goes on from; this
  // one keeps no cut copies, so always from the start.  An E command is
  // answered as an S command with "E" in front.
  bool restart = (agreed_ & 03) == 03 && cmd.size() >= 6 && cmd[5] != "D.0";
  // With restart the answer names offset 0, e.g. "SY 0x0"; an E command gets "EY" or "EY 0x0".
  std::string yes = cmd[0] + (restart ? "Y 0x0" : "Y");
  if (!sendcmd(yes) || !receivefile(&data)) return false;
  if (hassize && announced != data.size())
    line_.deviation("S announced %zu bytes, %zu came", announced, data.size());
  bool stored = writefile(path, data);
  line_.note("received %s: %zu bytes, mode %s, as %s", to.c_str(), data.size(),
             cmd.size() >= 7 ? cmd[6].c_str() : "none", path.c_str());
  // Words from the tenth on are the command to execute; it is noted, not run.
  if (cmd[0] == "E") {
    std::string words;
    for (size_t i = 9; i < cmd.size(); i++) words += " " + cmd[i];
    line_.note("execution of%s with %s as its input", words.c_str(), to.c_str());
  }
  return sendcmd(stored ? "CY" : "CN");
}

// The program's R: serve the file named, announcing its mode.
bool Call::serve(const std::vector<std::string> &cmd) {
  const std::string &from = cmd[1];
  size_t maxsize = 0;
  // The sixth word must be a size word when sizes are agreed, decimal digits otherwise; maxsize is
  // used only under sizes.
  bool hasmax = cmd.size() > 5 && (sizes() ? readsize(cmd[5], &maxsize) : isnumber(cmd[5]));
  if (cmd.size() > 5 && !hasmax)
    line_.deviation("R with a sixth word that is not a size: %s", cmd[5].c_str());
  if (const Refusal *r = refusal(from)) return sendcmd(r->reply);
  std::string data, reply;
  struct stat st;
  // A missing, non-regular or unreadable file is answered RN2.
  if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !readfile(from, &data)) return sendcmd("RN2");
  if (sizes() && hasmax && data.size() > maxsize) {
    line_.note("request %s: %zu bytes, more than %zu: RN6", from.c_str(), data.size(), maxsize);
    return sendcmd("RN6");
  }
  char ry[16];
  std::snprintf(ry, sizeof ry, "RY 0%o", static_cast<unsigned>(st.st_mode & 0777));
  // After the data any answer is accepted and only logged.
  if (!sendcmd(ry) || !sendfile(data) || !readcmd(&reply)) return false;
  line_.note("served %s: %zu bytes, %s", from.c_str(), data.size(), reply.c_str());
  return true;
}

bool Call::slave() {
  for (;;) {
    std::string text;
    if (!readcmd(&text)) return false;
    std::vector<std::string> cmd = words(text);
    if (cmd.empty()) return false;
    if (cmd[0] == "H") {
      // With jobs still waiting we answer HN and take the master's part.
      if (nextjob_ < s_.jobs.size()) return sendcmd("HN") && master();
      std::string reply;
      if (!sendcmd("HY") || !readcmd(&reply)) return false;
      // Another answer to our HY is logged, but the hang-up goes ahead.
      if (reply != "HY") line_.deviation("the answer to our HY is %s", reply.c_str());
      return hangup();
    }
    // E is taken only with bits 01 and 04 agreed and at least 10 words; anything else, including
    // short S or R commands, gets XN.
    bool ok = cmd[0] == "S" && cmd.size() >= 5                          ? take(cmd)
              : cmd[0] == "E" && (agreed_ & 05) == 05 && cmd.size() >= 10 ? take(cmd)
              : cmd[0] == "R" && cmd.size() >= 5 ? serve(cmd)
                                                 : sendcmd("XN");
    if (!ok) return false;
  }
}

bool Call::hangup() {
  // Drops the line with neither a g CLOSE nor the OOOOOO exchange.
  if (s_.dropafterhy) {
    line_.note("line dropped after HY");
    line_.drop();
    return true;
  }
  g_.close();
  std::string msg;
  line_.sendmsg("OOOOOO");
  // Packets still in flight read as noise messages: skip them.
  long end = nowms() + 5000;
  bool answered = false;
  // Each read waits the remaining time rounded up to whole seconds, e.g. 1200 ms left gives 2 s;
  // other messages are skipped until OOOOOO or the 5 s end.
  while (!answered && nowms() < end && line_.readmsg(&msg, static_cast<int>((end - nowms() + 999) / 1000)))
    answered = msg == "OOOOOO";
  line_.note("hang-up %s", answered ? "answered" : "not answered");
  line_.drop();
  // The hang-up counts as done whether or not it was answered.
  return true;
}

bool Call::run() {
  if (!(s_.calls ? callstart() : answerstart())) {
    line_.note("start-up failed");
    return false;
  }
  if (!g_.open()) return false;
  return s_.calls ? master() : slave();
}

}  // namespace

bool runcall(PeerLine &line, const Script &script) {
  Call call(line, script);
  bool ok = call.run();
  line.note("call %s", ok ? "complete" : "failed");
  return ok;
}

}  // namespace fieldpeer
