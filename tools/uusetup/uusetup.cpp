// uusetup: write the configuration and spool tree of a new node.
//
//   uusetup [options] NODENAME
//   uusetup -k KEYFILE [-f FROM] [-c CONFDIR] -n PEER
//
// Writes a commented system configuration file, systems, permissn, passwd,
// hostpath and the modem files modem, direct, tcp, tcpin and stdio, and
// makes the spool tree with the spool owner's ownership and private modes.
// With -n PEER it also sets up the first neighbour: a systems line that
// calls it, its permissions and its login account; the two passwords of the
// link are read from standard input (never from the command line): first
// the one PEER logs in here with (only its SHA-512 crypt(3) hash is kept),
// then the one this node logs in to PEER with.  Nothing is written when any
// of the files exists.  With -k it writes nothing and prints the
// authorized_keys line that lets PEER's ssh key in to run uucico -w UPEER.
// With --check it writes nothing and checks a configuration as uucheck
// does.  Exit status 0, 1 on an error (or a problem found), 2 on a usage
// error.
#include <crypt.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <getopt.h>
#include <iostream>
#include <pwd.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "call/confcheck.h"
#include "support/toolinfo.h"
#include "setup.h"

namespace {
const char USAGE[] =
    "usage: uusetup [-c CONFDIR] [-s SPOOLDIR] [-p PUBDIR] [-o OWNER] [-i INMODEM]\n"
    "               [-l PORT] [-n PEER [-v MODEM] [-a HOST:PORT] [-t PHONE]] NODENAME\n"
    "       uusetup -k KEYFILE [-f FROM] [-c CONFDIR] -n PEER\n"
    "  -c CONFDIR   configuration directory (default " VELK_CONF_DIR ")\n"
    "  -s SPOOLDIR  spool directory (default " VELK_SPOOL_DIR ")\n"
    "  -p PUBDIR    public directory (default " VELK_PUB_DIR ")\n"
    "  -o OWNER     the account that owns the spool (default " VELK_SPOOL_OWNER " when it\n"
    "               exists and uusetup runs as root, else the user running uusetup)\n"
    "  -i INMODEM   modem file for answering: tcpin (TCP port), stdio (inetd,\n"
    "               socket unit), getty (-w under getty), modem or direct\n"
    "               (default tcpin)\n"
    "  -l PORT      port of the TCP listener tcpin (default 540)\n"
    "  -n PEER      the first neighbour: systems line, permissions, login UPEER;\n"
    "               reads two lines from standard input: the password PEER logs\n"
    "               in here with, then the one this node logs in to PEER with\n"
    "  -v MODEM     how PEER is called: tcp, modem, direct, ssh or tls (default tcp)\n"
    "  -a HOST:PORT PEER's address for the tcp modem file (default PEER:540);\n"
    "               with -v ssh or tls PEER's host name (default PEER)\n"
    "  -t PHONE     PEER's telephone number (with -v modem)\n"
    "  --files-only write only the configuration files (examples): no spool\n"
    "               tree, no change of owner\n"
    "  -k KEYFILE   print the line for the spool owner's ~/.ssh/authorized_keys\n"
    "               that lets PEER in with this public key, to run uucico -w UPEER\n"
    "               and nothing else; writes nothing\n"
    "  -f FROM      with -k: the addresses PEER may come from (ssh's from=)\n"
    "       uusetup --add-neighbour [-c CONFDIR] [-v MODEM] [-a HOST:PORT] [-t PHONE] PEER\n"
    "               add PEER to the node (VELKSYSRC, or CONFDIR/" VELK_CONFIG_NAME "): its systems\n"
    "               line, passwd and permissn entries; asks each password twice\n"
    "       uusetup --check [CONFIGFILE]\n"
    "               check the configuration as uucheck does (default: VELKSYSRC,\n"
    "               else " VELK_CONF_DIR "/" VELK_CONFIG_NAME ")\n";

int usage(int status) {
  std::fputs(USAGE, status == 0 ? stdout : stderr);
  return status;
}

int fail(const std::string &why) {
  std::fprintf(stderr, "uusetup: %s\n", why.c_str());
  return 1;
}

// One line of standard input; on a terminal, asked for without echo.
bool readsecret(const char *prompt, std::string *out) {
  bool tty = isatty(0);
  struct termios saved, quiet;
  if (tty && tcgetattr(0, &saved) == 0) {
    std::fprintf(stderr, "%s", prompt);
    quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(0, TCSAFLUSH, &quiet);
  } else {
    tty = false;
  }
  bool ok = static_cast<bool>(std::getline(std::cin, *out));
  if (tty) {
    tcsetattr(0, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return ok;
}

// A SHA-512 crypt(3) hash of `password` with a fresh random salt.
std::string hashpassword(const std::string &password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt) == nullptr) return "";
  struct crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char *hash = crypt_r(password.c_str(), salt, &data);
  if (hash == nullptr || std::strncmp(hash, "$6$", 3) != 0) return "";
  return hash;
}

std::string today() {
  char buf[32];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The spool owner: its ids, and whether uusetup must hand files to it.
std::string chooseowner(const std::string &name, SetupPlan *plan) {
  uid_t me = geteuid();
  const struct passwd *pw = nullptr;
  if (!name.empty()) {
    pw = getpwnam(name.c_str());
    if (pw == nullptr) return "no account \"" + name + "\"";
  } else if (me == 0) {
    pw = getpwnam(VELK_SPOOL_OWNER);
  }
  if (pw == nullptr) pw = getpwuid(me);
  if (pw == nullptr) return "cannot find the account running uusetup";
  if (pw->pw_uid != me && me != 0)
    return "only root can make a tree for another account (" + std::string(pw->pw_name) + ")";
  plan->owner = pw->pw_uid;
  plan->group = pw->pw_gid;
  if (pw->pw_dir != nullptr && pw->pw_dir[0] == '/') plan->ownerhome = pw->pw_dir;
  plan->chown = me == 0;
  return "";
}

// With twice, each password is asked again and must be the same.
std::string askpasswords(SetupPlan *plan, bool twice = false) {
  std::string in, out, again;
  if (!readsecret(("Password " + plan->peer + " logs in here with: ").c_str(), &in))
    return "-n needs the passwords on standard input";
  if (twice && (!readsecret("Again: ", &again) || again != in))
    return "the two entries of the password " + plan->peer + " logs in with differ";
  if (!passwordok(in))
    return "the password for U" + plan->peer + " must be 1 to 59 printable characters (no blanks)";
  if (!readsecret(("Password " + plan->node + " logs in to " + plan->peer + " with: ").c_str(),
                  &out))
    return "-n needs a second line on standard input: the password to log in to " + plan->peer;
  if (twice && (!readsecret("Again: ", &again) || again != out))
    return "the two entries of the password to log in to " + plan->peer + " differ";
  if (!sendpasswordok(out))
    return "the password to log in to " + plan->peer +
           " must be 1 to 59 printable characters without blanks, quotes or backslashes";
  plan->inhash = hashpassword(in);
  if (plan->inhash.empty()) return "crypt(3) cannot make a SHA-512 hash here";
  plan->outpass = out;
  return "";
}

bool answeringmodem(const std::string &m) {
  for (const char *name : {"tcpin", "stdio", "getty", "modem", "direct", "tcp"})
    if (m == name) return true;
  return false;
}
bool callingmodem(const std::string &m) {
  for (const char *name : {"tcp", "modem", "direct", "ssh", "tls"})
    if (m == name) return true;
  return false;
}
// The host of an ssh or tls neighbour: a word for ssh's and the TLS
// client's command lines.
bool hostnameok(const std::string &h) {
  return h.empty() || (h[0] != '-' && h.find_first_of("%:") == std::string::npos && pathok("/" + h));
}
bool phoneok(const std::string &p) {
  return !p.empty() && p.find_first_not_of("0123456789*#,-WwPpTt") == std::string::npos;
}
bool peerok(const std::string &p) { return p.empty() || nodenameok(p); }
bool addressok(const std::string &a) { return a.empty() || hostportok(a); }

// Every value of the command line that goes into a file, with the rule of
// the place it goes to; the first that breaks its rule is the refusal.
struct ValueRule {
  const char *what;
  const std::string *value;
  bool (*ok)(const std::string &);
  const char *rule;
};

std::string checkplan(const SetupPlan &p) {
  const ValueRule rules[] = {
      {"node name", &p.node, nodenameok, "1 to 19 of A-Z a-z 0-9 . _ -"},
      {"neighbour name", &p.peer, peerok, "1 to 19 of A-Z a-z 0-9 . _ -"},
      {"configuration directory", &p.confdir, pathok, "an absolute path without blanks, quotes, # or :"},
      {"spool directory", &p.spooldir, pathok, "an absolute path without blanks, quotes, # or :"},
      {"public directory", &p.pubdir, pathok, "an absolute path without blanks, quotes, # or :"},
      {"modem file", &p.via, callingmodem, "a neighbour is called through tcp, modem, direct, ssh or tls"},
      {"modem file", &p.inmodem, answeringmodem,
       "answering: tcpin, stdio, getty, modem or direct; ssh and tls are for calling, their answering "
       "side is stdio"},
      {"telephone number", &p.phone, phoneok, "digits and * # , - W P T"},
      {"port", &p.listenport, portok, "a number from 1 to 65535"},
      p.via == "ssh" || p.via == "tls"
          ? ValueRule{"host name", &p.peeraddr, hostnameok, "printable, without blanks, quotes, # % or :"}
          : ValueRule{"address", &p.peeraddr, addressok,
                      "HOST:PORT, HOST a name or address of A-Z a-z 0-9 . - (or [IPv6]), PORT 1 to 65535"},
  };
  for (const ValueRule &r : rules)
    if (!r.ok(*r.value)) return "bad " + std::string(r.what) + " \"" + shownvalue(*r.value) + "\" (" + r.rule + ")";
  if (!p.peer.empty() && p.peer == p.node) return "the neighbour cannot be this node";
  if (p.via == "modem" && p.phone == "-") return "-v modem needs the telephone number (-t)";
  return "";
}
// -k: the authorized_keys line for the neighbour's key.
int printkey(const SetupPlan &plan, const std::string &keyfile, const std::string &from, bool noargs) {
  if (plan.peer.empty() || !noargs) return usage(2);
  if (!nodenameok(plan.peer)) return fail("bad neighbour name \"" + plan.peer + "\"");
  std::ifstream in(keyfile);
  std::string key;
  if (!in || !std::getline(in, key)) return fail("cannot read the public key " + keyfile);
  while (!key.empty() && (key.back() == '\r' || key.back() == ' ')) key.pop_back();
  std::string line = authorizedkey(plan.peer, key, from, plan.confdir + "/" + plan.configname,
                                   std::string(VELK_SBINDIR) + "/uucico");
  if (line.empty())
    return fail(keyfile + " is not one public key (TYPE BASE64 [COMMENT]), or -f holds quotes");
  std::printf("%s\n", line.c_str());
  // The forced command runs through the account's shell.
  const struct passwd *pw = getpwnam(VELK_SPOOL_OWNER);
  if (pw != nullptr && pw->pw_shell != nullptr &&
      (std::strstr(pw->pw_shell, "nologin") != nullptr || std::strcmp(pw->pw_shell, "/bin/false") == 0))
    std::fprintf(stderr,
                 "uusetup: note: the account %s has the shell %s; a forced command needs a real "
                 "shell (usermod -s /bin/sh %s)\n",
                 VELK_SPOOL_OWNER, pw->pw_shell, VELK_SPOOL_OWNER);
  return 0;
}
// --add-neighbour: the node's own values come from its configuration.
int addtonode(const std::string &config, SetupPlan *plan) {
  std::ifstream in(config);
  if (!in) return fail("cannot read the configuration " + config + " (set VELKSYSRC or give -c)");
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "nodename") plan->node = value;
    if (key == "confdir") plan->confdir = value;
    if (key == "pubdir") plan->pubdir = value;
    if (key == "spooldir") plan->spooldir = value;
  }
  std::string why = checkplan(*plan);
  if (!why.empty()) return fail(why);
  std::string repaired = finishaddition(plan->confdir);
  if (repaired.compare(0, 6, "cannot") == 0) return fail(repaired);
  if (!repaired.empty()) std::fprintf(stderr, "%s", repaired.c_str());
  std::string where = neighbourclash(plan->confdir, plan->peer);
  if (!where.empty()) return fail(plan->peer + " is already a neighbour of " + plan->node + " (" + where + ")");
  why = askpasswords(plan, true);
  if (why.empty()) why = addneighbour(*plan);
  if (!why.empty()) return fail(why);
  std::printf("uusetup: added %s to %s (systems, passwd, permissn in %s)\n", plan->peer.c_str(),
              plan->node.c_str(), plan->confdir.c_str());
  return 0;
}
}  // namespace

int main(int argc, char **argv) {
  if (toolinfo(argc, argv, USAGE)) return 0;
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) {
    if (argc > 3) return usage(2);
    const char *env = std::getenv("VELKSYSRC");
    return reportconfiguration(argc == 3 ? argv[2]
                               : env != nullptr ? env
                                                : std::string(VELK_CONF_DIR) + "/" + VELK_CONFIG_NAME);
  }
  SetupPlan plan;
  plan.confdir = VELK_CONF_DIR;
  plan.configname = VELK_CONFIG_NAME;
  plan.spooldir = VELK_SPOOL_DIR;
  plan.pubdir = VELK_PUB_DIR;
  std::string owner, keyfile, from;
  bool add = false, confgiven = false;
  static const struct option longopts[] = {{"help", no_argument, nullptr, 'h'},
                                           {"files-only", no_argument, nullptr, 'F'},
                                           {"add-neighbour", no_argument, nullptr, 'A'},
                                           {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "c:s:p:o:i:l:n:v:a:t:k:f:h", longopts, nullptr)) != -1) {
    switch (c) {
      case 'c': plan.confdir = optarg; confgiven = true; break;
      case 's': plan.spooldir = optarg; break;
      case 'p': plan.pubdir = optarg; break;
      case 'o': owner = optarg; break;
      case 'i': plan.inmodem = optarg; break;
      case 'l': plan.listenport = optarg; break;
      case 'n': plan.peer = optarg; break;
      case 'v': plan.via = optarg; break;
      case 'a': plan.peeraddr = optarg; break;
      case 't': plan.phone = optarg; break;
      case 'k': keyfile = optarg; break;
      case 'f': from = optarg; break;
      case 'F': plan.filesonly = true; break;
      case 'A': add = true; break;
      case 'h': return usage(0);
      default: return usage(2);
    }
  }
  if (!keyfile.empty()) return printkey(plan, keyfile, from, optind == argc);
  if (add) {
    if (optind + 1 != argc || !from.empty() || !plan.peer.empty()) return usage(2);
    const char *env = std::getenv("VELKSYSRC");
    std::string config = confgiven || env == nullptr ? plan.confdir + "/" + plan.configname : env;
    plan.peer = argv[optind];
    return addtonode(config, &plan);
  }
  if (optind + 1 != argc || !from.empty()) return usage(2);
  plan.node = argv[optind];
  plan.remoteuser = VELK_SPOOL_OWNER;
  plan.written = today();
  std::string why = checkplan(plan);
  if (why.empty()) why = chooseowner(owner, &plan);
  if (why.empty()) why = setupclash(plan);  // before asking for passwords
  if (why.empty() && !plan.peer.empty()) why = askpasswords(&plan);
  if (why.empty()) why = writesetup(plan);
  if (!why.empty()) return fail(why);
  std::string config = plan.confdir + "/" + plan.configname;
  std::printf("uusetup: wrote %s and the tree of %s\n", config.c_str(), plan.node.c_str());
  std::printf("  export VELKSYSRC=%s\n", config.c_str());
  return 0;
}
