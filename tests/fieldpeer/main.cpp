// fieldpeer: a scripted UUCP neighbour for the end-to-end tests, behaving
// as systems in the field do (see convo.h and glink.h).  It starts the
// program under test with a socket as its standard input and output (the
// program's modem file says device=stdio), plays one call against it, and
// waits for it to end.
//
//   fieldpeer --call|--answer [options] -- PROGRAM [ARGS...]
//
// --call                 we place the call: PROGRAM answers (uucico -r 0)
// --answer               we answer: PROGRAM calls us (uucico -r 1 -s NAME)
// --name NAME            our system name (beta)
// --login USER:PASSWORD  calling: answer the login prompts; answering:
//                        present them
// --hello WORDS          words after our name in our first message
// --offer LETTERS        answering: the protocols we offer (g)
// --send FROM,TO[,OPTIONS[,MODE[,NOTIFY]]]   offer our file FROM as TO; MODE
//                        "none" leaves the mode word out
// --request FROM,TO[,OPTIONS[,WORD]]         fetch FROM into our file TO; WORD
//                        is sent as a sixth word
// --flood N              N commands, each different, that no grant allows
//                        (S into /etc, R of /etc, unknown verbs), one
//                        after the other in the order of the jobs; any
//                        answer but SN, RN or XN is a deviation
// --refuse PATTERN,REPLY answer a command for a matching name with REPLY
// --recvdir DIR          store files sent to us here, by their last name
// --fill short|nul|junk  how a command's last packet is filled after its NUL
// --features MASK        speak the start-up conventions with this octal
//                        mask (-N / ROKN, sizes); without it, none
// --drop-after-hy        close the line right after HY/HY
// --window N             the window we offer (3)
// --inita-interval S     seconds between INITAs (3)
// --drop-first-inita     throw away the first INITA that arrives
// --timeout S            our protocol time-out (5)
// --ack-delay MS         hold each acknowledgement back this long; more
//                        packets than the window before it is a deviation
// --transcript FILE      where the transcript goes (standard error)
// --limit S              how long PROGRAM may run after our part ends (30)
//
// The transcript ends with "program exit status N, T s after our end".
// Exit status: 0 the call was complete and nothing deviated from the
// conventions, 2 complete with deviations, 1 the call failed, 3 usage.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convo.h"

using namespace fieldpeer;

namespace {

std::vector<std::string> split(const std::string &s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

int usage(const char *why) {
  std::fprintf(stderr, "fieldpeer: %s\nusage: fieldpeer --call|--answer [options] -- PROGRAM [ARGS...]\n", why);
  return 3;
}

bool setjob(char verb, const std::string &arg, Script *s) {
  std::vector<std::string> f = split(arg);
  if (f.size() < 2 || f.size() > (verb == 'S' ? 5u : 4u)) return false;
  Job j;
  j.verb = verb;
  j.from = f[0];
  j.to = f[1];
  if (f.size() > 2) j.options = f[2];
  if (f.size() > 3) (verb == 'S' ? j.mode : j.notify) = f[3];
  if (f.size() > 4) j.notify = f[4];
  s->jobs.push_back(j);
  return true;
}

// Reads the options up to "--"; returns the index of the program, or -1.
int options(int argc, char **argv, Script *s, std::string *transcript, int *limit) {
  bool role = false;
  for (int i = 1; i < argc; i++) {
    std::string o = argv[i];
    if (o == "--") return role && i + 1 < argc ? i + 1 : -1;
    if (o == "--call" || o == "--answer") {
      s->calls = o == "--call";
      role = true;
      continue;
    }
    if (o == "--drop-after-hy") { s->dropafterhy = true; continue; }
    if (o == "--drop-first-inita") { s->g.dropfirstinita = true; continue; }
    if (i + 1 >= argc) return -1;
    std::string v = argv[++i];
    if (o == "--name") s->name = v;
    else if (o == "--login" && v.find(':') != std::string::npos) {
      s->loginuser = v.substr(0, v.find(':'));
      s->loginpass = v.substr(v.find(':') + 1);
    } else if (o == "--hello") s->hello = v;
    else if (o == "--offer") s->offer = v;
    else if (o == "--send" && setjob('S', v, s)) continue;
    else if (o == "--request" && setjob('R', v, s)) continue;
    else if (o == "--flood" && std::atoi(v.c_str()) > 0) {
      Job j;
      j.verb = 'F';
      j.count = std::atoi(v.c_str());
      s->jobs.push_back(j);
    }
    else if (o == "--refuse" && split(v).size() == 2) s->refusals.push_back({split(v)[0], split(v)[1]});
    else if (o == "--recvdir") s->recvdir = v;
    else if (o == "--features" && !v.empty() && v.find_first_not_of("01234567") == std::string::npos) {
      s->speaksfeatures = true;
      s->features = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 8));
    }
    else if (o == "--fill" && (v == "short" || v == "nul" || v == "junk"))
      s->fill = v == "short" ? CmdFill::Short : v == "nul" ? CmdFill::Nul : CmdFill::Junk;
    else if (o == "--window") s->g.window = std::atoi(v.c_str());
    else if (o == "--inita-interval") s->g.initaseconds = std::atoi(v.c_str());
    else if (o == "--timeout") s->g.timeout = std::atoi(v.c_str());
    else if (o == "--ack-delay") s->g.ackdelayms = std::atoi(v.c_str());
    else if (o == "--transcript") *transcript = v;
    else if (o == "--limit") *limit = std::atoi(v.c_str());
    else return -1;
  }
  return -1;
}

void onalarm(int) {}

// Waits for the program up to `limit` seconds, then ends it.
int reap(pid_t pid, int limit, PeerLine &line, long ourend) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onalarm;  // no SA_RESTART: the alarm interrupts waitpid
  sigaction(SIGALRM, &sa, nullptr);
  alarm(static_cast<unsigned>(limit));
  int status = 0;
  pid_t r = waitpid(pid, &status, 0);
  alarm(0);
  if (r != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    line.note("program still running %d s after our end: killed", limit);
    return -1;
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  line.note("program exit status %d, %.1f s after our end", code, (nowms() - ourend) / 1000.0);
  return code;
}

}  // namespace

int main(int argc, char **argv) {
  Script script;
  std::string transcript;
  int limit = 30;
  int prog = options(argc, argv, &script, &transcript, &limit);
  if (prog < 0) return usage("bad options");
  if (script.recvdir.empty()) script.recvdir = ".";
  FILE *log = transcript.empty() ? stderr : std::fopen(transcript.c_str(), "w");
  if (log == nullptr) return usage("cannot write the transcript");
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return usage(std::strerror(errno));
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    execvp(argv[prog], argv + prog);
    std::fprintf(stderr, "fieldpeer: cannot run %s: %s\n", argv[prog], std::strerror(errno));
    _exit(127);
  }
  close(sv[1]);
  if (pid < 0) return usage(std::strerror(errno));
  PeerLine line(sv[0], log);
  bool ok = runcall(line, script);
  long ourend = nowms();
  line.drop();
  int code = reap(pid, limit, line, ourend);
  if (code < 0 || !ok) return 1;
  return line.deviations() > 0 ? 2 : 0;
}
