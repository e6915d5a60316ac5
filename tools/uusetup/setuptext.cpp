// The texts of a new node's configuration files.
#include <cctype>

#include "setup.h"

namespace {
// Every file starts with this one comment line: for node heron and what "Permissions" it reads "#
// heron: Permissions (written by uusetup on " then p.written and ").".
std::string header(const SetupPlan &p, const char *what) {
  return "# " + p.node + ": " + what + " (written by uusetup on " + p.written + ").\n";
}

std::string configtext(const SetupPlan &p) {
  // Without a first neighbour the node names itself as mailserv, so the keyword always gets a node
  // name.
  std::string mailserv = p.peer.empty() ? p.node : p.peer;
  // tempdir, archivedir, maildir and newsdir all sit under spooldir, the same directories
  // setupdirs makes there; only the node name and the paths vary, the other values are fixed
  // starting values.
  return header(p, "System configuration") +
         "# uucico, uuqueue and uustat read it through VELKSYSRC:\n"
         "#   export VELKSYSRC=" + p.confdir + "/" + p.configname + "\n"
         "# Keywords are case-insensitive; a \"#\" in the first column starts a comment.\n"
         "\n"
         "# This system's UUCP name and its mail domain.\n"
         "nodename=" + p.node + "\n"
         "domain=" + p.node + ".UUCP\n"
         "# The directory of systems, permissn, passwd, hostpath and the *.MDM files.\n"
         "confdir=" + p.confdir + "\n"
         "# The spool: queued work, received files, uucico.log, syslog, hostatus.\n"
         "spooldir=" + p.spooldir + "\n"
         "tempdir=" + p.spooldir + "/tmp\n"
         "# The public directory (\"~/\" in a neighbour's requests).\n"
         "pubdir=" + p.pubdir + "\n"
         "\n"
         "# The local user: the postmaster, who gets mail about the link.\n"
         "mailbox=postmaster\n"
         "name=" + p.node + " postmaster\n"
         "home=" + p.pubdir + "\n"
         "postmaster=postmaster\n"
         "# The neighbour that takes this system's outgoing mail.\n"
         "mailserv=" + mailserv + "\n"
         "# The programs that take delivered mail and news.\n"
         "rmail=rmail\n"
         "rnews=rnews\n"
         "# Read by the package's mail and news programs, not by uucico.\n"
         "archivedir=" + p.spooldir + "/archive\n"
         "maildir=" + p.spooldir + "/mail\n"
         "newsdir=" + p.spooldir + "/news\n"
         "\n"
         "# The modem file uucico answers with (-r 0, -w): tcpin (a TCP port),\n"
         "# stdio (inetd, a systemd socket unit), getty (-w under getty), modem or\n"
         "# direct.\n"
         "inmodem=" + p.inmodem + "\n"
         "# The highest debug level a caller's -x may raise this side to (none\n"
         "# above the local level when not given).\n"
         "#remotedebug=4\n"
         "# Seconds to wait for a packet, and damaged packets before a call ends.\n"
         "packettimeout=10\n"
         "maximumerrors=10\n"
         "# syslog: one line per transferred file in " + p.spooldir + "/syslog.\n"
         "options=syslog\n"
         "\n"
         "# Space a neighbour's files may not take: bytes (K, M, G) and the per cent\n"
         "# of the file system that must stay free where they are written, and the\n"
         "# largest file a neighbour may store (none when not given).\n"
         "keepfree=100M\n"
         "keepfreepercent=1\n"
         "#maxfilesize=1G\n";
}

std::string systemstext(const SetupPlan &p) {
  std::string s = header(p, "Neighbours") +
                  "# Holds the passwords this system logs in with: readable by the spool\n"
                  "# owner only.\n"
                  "#\n"
                  "# system  call-time  modem  speed  phone  protocol  login script\n"
                  "#\n"
                  "# call-time: Any, Never, Wk0800-1700, SaSu, Any2300-0600, or several joined\n"
                  "#   with \",\".  modem: the NAME.MDM file of this directory.  phone: the\n"
                  "#   number dialed, HOST:PORT over TCP (tcp.MDM connects to it), \"-\" on\n"
                  "#   direct lines.  protocol: the letters in\n"
                  "#   order of preference: i, g, f, and on TCP, ssh and TLS t and e (itg:\n"
                  "#   i where the neighbour's systems line lists it too, else t, else g).\n"
                  "#   Over ssh and tls the phone\n"
                  "#   field is the neighbour's host name.\n"
                  "# login script: expect and send texts in turn (\\r, \\d, BREAK, \"\" ...);\n"
                  "#   none over ssh, where the neighbour sends Shere at once.\n";
  // The first neighbour's line is the only one not commented out; samepackage is true, so its
  // protocol field starts with i.
  if (!p.peer.empty()) s += peerline(p, true);
  // The examples log in as U plus this node's name, the login form peerline writes, with PASSWORD
  // as text to replace.
  s += "#kestrel Wk1800-0700 modem 38400 5551234 g ogin: U" + p.node +
       " ssword: PASSWORD\n"
       "#falcon Any direct 9600 - g \"\" \\r ogin: U" + p.node + " ssword: PASSWORD\n"
       "#osprey Any ssh 38400 osprey.example.org tg\n";
  return s;
}

std::string passwdtext(const SetupPlan &p) {
  std::string s = header(p, "Accounts callers log in with") +
                  "# user:password:number::full name:home directory:shell\n"
                  "# The password is a crypt(3) hash: make one with  openssl passwd -6\n"
                  "# A shell of \"uucp\" makes the caller a UUCP neighbour; any other shell is\n"
                  "# a program run for the caller.  Readable by the spool owner only.\n";
  // The first neighbour gets account number 100 and the commented example 101, so uncommenting the
  // example gives no duplicate number.
  if (!p.peer.empty()) s += peerpasswdline(p, 100);
  s += "#Ukestrel:$6$SALT$HASH:101::UUCP link to kestrel:" + p.pubdir + ":uucp\n";
  return s;
}

std::string permissntext(const SetupPlan &p) {
  std::string s = header(p, "Permissions") +
                  "# One entry per neighbour and per login; a line ending in \"\\\" goes on.\n"
                  "# READ/WRITE/NOREAD/NOWRITE take \":\"-separated directories; REQUEST=yes\n"
                  "# lets the neighbour fetch files, SENDFILES=yes lets this system send its\n"
                  "# queued files when the neighbour calls; CALLBACK=yes refuses its calls.\n";
  // The neighbour's entry comes before the commented examples, in the same two-line layout joined
  // by a trailing backslash.
  if (!p.peer.empty()) s += peerpermissn(p);
  s += "#MACHINE=kestrel LOGNAME=Ukestrel VALIDATE=kestrel \\\n#  READ=" + p.pubdir +
       " WRITE=" + p.pubdir +
       " REQUEST=yes SENDFILES=yes\n"
       "# Every system without an entry of its own:\n"
       "#MACHINE=OTHER READ=" + p.pubdir + " WRITE=" + p.pubdir + "\n";
  return s;
}

std::string hostpathtext(const SetupPlan &p) {
  // With no neighbour the examples route through kestrel, the sample name the systems, passwd and
  // permissn examples also use; every line written here is a comment.
  std::string via = p.peer.empty() ? "kestrel" : p.peer;
  return header(p, "Routing of names that are not neighbours") +
         "# NAME NEIGHBOUR   mail for NAME goes through NEIGHBOUR\n"
         "# NAME = GATEWAY   NAME is reached through the gateway GATEWAY\n"
         "# NAME | ALIAS     NAME is another name of ALIAS\n"
         "#osprey " + via + "\n"
         "#example.com = " + via + "\n";
}

std::string modemtext(const SetupPlan &p) {
  // Only the header depends on the plan; the port, dial, answer and speed settings are fixed
  // starting values.
  return header(p, "Modem file \"modem\"") +
         "# A Hayes-style modem on the first serial port, for dialing and answering.\n"
         "# The port is taken exclusively; the spool owner must be able to open it\n"
         "# (group dialout on Debian).\n"
         "device=/dev/ttyS0\n"
         "dialprefix=ATDT\n"
         "initialize=\"\" ATZ OK ATE0 OK\n"
         "connect=CONNECT\n"
         "dialtimeout=60\n"
         "ring=RING\n"
         "answer=\"\" ATA CONNECT\n"
         "answertimeout=60\n"
         "inspeed=38400\n"
         "# Keep the port at its speed after CONNECT (modems with a fixed DTE rate).\n"
         "options=fixedspeed\n"
         "hangup=\n";
}

std::string directtext(const SetupPlan &p) {
  return header(p, "Modem file \"direct\"") +
         "# A null-modem cable on the second serial port: nothing is dialed.  The\n"
         "# answering side runs  uucico -r 0  with this file as inmodem (ring=\"\"\n"
         "# presents the login prompt at once), or  uucico -w USER -z 9600  when a\n"
         "# getty has taken the caller's login (the getty modem file).\n"
         "device=/dev/ttyS1\n"
         "options=direct\n"
         "inspeed=9600\n"
         "ring=\"\"\n";
}

// The %s is written literally: this code only concatenates, so nothing fills it here; the file's
// own comment gives the systems line's phone field as its value.
std::string tcptext(const SetupPlan &p) {
  return header(p, "Modem file \"tcp\"") +
         "# Calling a neighbour over TCP: the address (HOST:PORT) is the phone field\n"
         "# of its systems line, so this one file serves every TCP neighbour.\n"
         "device=tcp:%s\n"
         "scripttimeout=30\n";
}

// listenport is written as given; checkplan has already required digits from 1 to 65535, and the
// default "540" gives device=tcp-listen:540.
std::string tcpintext(const SetupPlan &p) {
  return header(p, "Modem file \"tcpin\"") +
         "# Answering over TCP: uucico -r 0 takes the first caller on this port\n"
         "# (use stdio with a socket unit to answer many calls).\n"
         "# Ports below 1024 need root or CAP_NET_BIND_SERVICE; the socket units\n"
         "# and inetd (stdio) avoid that.\n"
         "device=tcp-listen:" + p.listenport + "\n";
}

// Fixed text apart from the header; getty.MDM also uses device=stdio but without options=reliable.
std::string stdiotext(const SetupPlan &p) {
  return header(p, "Modem file \"stdio\"") +
         "# A TCP connection handed over as standard input and output by inetd or\n"
         "# a systemd socket unit (Accept=yes): uucico -r 0.  TCP delivers every\n"
         "# byte intact, so the t and e protocols may be used.\n"
         "device=stdio\n"
         "options=reliable\n";
}

std::string sshtext(const SetupPlan &p) {
  // The private key path follows the spool owner's home: the default ownerhome /var/spool/velkpost
  // gives /var/spool/velkpost/.ssh/id_ed25519, used in the ssh-keygen hint and in ssh's -i option.
  std::string key = p.ownerhome + "/.ssh/id_ed25519";
  // Both %s in the device line stay literal for the host; the quoted last word is the remote
  // command, which prints its note and exits 1, and remoteuser and node are the only other plan
  // values used.
  return header(p, "Modem file \"ssh\"") +
         "# Calling a neighbour through ssh: the command below is the line, %s the\n"
         "# systems line's phone field (the neighbour's host name).  On the\n"
         "# neighbour, the account " + p.remoteuser + " (with a real shell: the forced command\n"
         "# runs through it) lists this node's key in ~/.ssh/authorized_keys with\n"
         "# a forced command, the line that  uusetup -k KEY.pub -n " + p.node + "  prints there:\n"
         "#   restrict,command=\"VELKSYSRC=... exec .../uucico -w U" + p.node + "\" ssh-ed25519 ...\n"
         "# Here, as the spool owner: make the key (no passphrase) and take the\n"
         "# neighbour's host key once, after checking it:\n"
         "#   ssh-keygen -t ed25519 -N '' -f " + key + "\n"
         "#   ssh-keyscan -t ed25519 HOST >> " + p.ownerhome + "/.ssh/known_hosts\n"
         "# A host key that is not known, a key that is refused and a key without\n"
         "# a forced command (the last word below then runs) end the call at once\n"
         "# with ssh's reason in uucico.log.  No -q: it would hide that reason.\n"
         "device=exec:/usr/bin/ssh -T -a -x -e none -o BatchMode=yes -o LogLevel=ERROR "
         "-o StrictHostKeyChecking=yes -o ServerAliveInterval=30 -i " + key + " " + p.remoteuser +
         "@%s \"echo >&2 'no forced command for this key on %s (see uusetup -k)'; exit 1\"\n";
}

std::string tlstext(const SetupPlan &p) {
  // Port 4031 is fixed in the text, and each literal %s stands for the host, both for
  // -verify_hostname and for -connect.
  return header(p, "Modem file \"tls\"") +
         "# Calling a neighbour over TLS (port 4031, suucp): %s is the systems\n"
         "# line's phone field, the host name its certificate must name.  The\n"
         "# neighbour runs a TLS server (stunnel) that starts  uucico -r 0  for each\n"
         "# connection, so this side logs in with the usual prompts.  The\n"
         "# certificate is checked against the system's trusted authorities; add\n"
         "# -CAfile FILE for a private one.\n"
         "device=exec:/usr/bin/openssl s_client -quiet -verify_return_error "
         "-verify_hostname %s -connect %s:4031\n";
}

std::string gettytext(const SetupPlan &p) {
  // Like stdio.MDM this uses device=stdio, but without options=reliable and with inspeed=9600 for
  // the serial line.
  return header(p, "Modem file \"getty\"") +
         "# A serial line on which getty and login have taken the caller's login:\n"
         "# the login account's shell runs  uucico -w USER -z SPEED, and the line\n"
         "# is standard input and output.\n"
         "device=stdio\n"
         "inspeed=9600\n";
}
}  // namespace

// The systems line of a neighbour.  Over ssh the key decides who calls and
// uucico -w answers with Shere at once: no login script.  Over TLS and the
// other lines the neighbour's login prompts are answered.  A neighbour
// that is another node set up by this program (samepackage) gets i first.
std::string peerline(const SetupPlan &p, bool samepackage) {
  // The login script answers the neighbour's prompts with U plus this node's name and outpass:
  // node heron and password pw give " ogin: Uheron ssword: pw"; checkplan's sendpasswordok check
  // keeps quotes, backslashes and blanks out of pw.
  std::string login = " ogin: U" + p.node + " ssword: " + p.outpass;
  std::string i = samepackage ? "i" : "";
  // Over ssh no login script follows: for peer osprey without -a and with samepackage the line is
  // "osprey Any ssh 38400 osprey itg".
  if (p.via == "ssh") return p.peer + " Any ssh 38400 " + peerhost(p) + " " + i + "tg\n";
  // TLS takes the host as phone field like ssh, but still appends the login script after the
  // protocol field.
  if (p.via == "tls") return p.peer + " Any tls 38400 " + peerhost(p) + " " + i + "tg" + login + "\n";
  // The phone field is the -t number for modem, HOST:PORT for tcp (kestrel without -a gives
  // kestrel:540) and "-" otherwise; tcp gets protocols tg and the serial lines only g, with i in
  // front when samepackage.
  std::string phone = p.via == "modem" ? p.phone : p.via == "tcp" ? tcpaddress(p) : "-";
  // A getty on a direct line prompts again when it gets a carriage return.
  return p.peer + " Any " + p.via + " 38400 " + phone + " " + i + (p.via == "tcp" ? "tg" : "g") +
         (p.via == "direct" ? " \"\" \\r" : "") + login + "\n";
}

// The one-argument form never puts i first.
std::string peerline(const SetupPlan &p) { return peerline(p, false); }

// Without -a the neighbour is reached on port 540 under its own name: peer kestrel gives
// kestrel:540.
std::string tcpaddress(const SetupPlan &p) { return p.peeraddr.empty() ? p.peer + ":540" : p.peeraddr; }

// The login name is U plus the neighbour's name, matching LOGNAME in peerpermissn; inhash goes
// into the password field as it is, and the shell uucp marks the account as a UUCP neighbour.
std::string peerpasswdline(const SetupPlan &p, int number) {
  return "U" + p.peer + ":" + p.inhash + ":" + std::to_string(number) + "::UUCP link to " + p.peer + ":" +
         p.pubdir + ":uucp\n";
}

// LOGNAME and VALIDATE tie the entry to the login from peerpasswdline; READ and WRITE both give
// the public directory, and the backslash line end carries the entry onto an indented second line.
std::string peerpermissn(const SetupPlan &p) {
  return "MACHINE=" + p.peer + " LOGNAME=U" + p.peer + " VALIDATE=" + p.peer + " \\\n  READ=" + p.pubdir +
         " WRITE=" + p.pubdir + " REQUEST=yes SENDFILES=yes\n";
}

// setupclash checks and writesetup creates in this order; systems and passwd, which hold secrets,
// are the only 0600 files handed to the spool owner, the rest are 0644 and stay with the one
// running uusetup.
std::vector<SetupFile> setupfiles(const SetupPlan &p) {
  const std::string &c = p.confdir;
  return {
      {c + "/" + p.configname, 0644, false, configtext(p)},
      {c + "/systems", 0600, true, systemstext(p)},
      {c + "/passwd", 0600, true, passwdtext(p)},
      {c + "/permissn", 0644, false, permissntext(p)},
      {c + "/hostpath", 0644, false, hostpathtext(p)},
      {c + "/modem.MDM", 0644, false, modemtext(p)},
      {c + "/direct.MDM", 0644, false, directtext(p)},
      {c + "/tcp.MDM", 0644, false, tcptext(p)},
      {c + "/tcpin.MDM", 0644, false, tcpintext(p)},
      {c + "/stdio.MDM", 0644, false, stdiotext(p)},
      {c + "/getty.MDM", 0644, false, gettytext(p)},
      {c + "/ssh.MDM", 0644, false, sshtext(p)},
      {c + "/tls.MDM", 0644, false, tlstext(p)},
  };
}

// confdir comes first and is the one directory writesetup makes with files-only; it and pubdir are
// 0755, the spool and its four subdirectories 0700, and all but confdir go to the spool owner.
std::vector<SetupDir> setupdirs(const SetupPlan &p) {
  const std::string &s = p.spooldir;
  return {
      {p.confdir, 0755, false},     {s, 0700, true},           {s + "/tmp", 0700, true},
      {s + "/archive", 0700, true}, {s + "/mail", 0700, true}, {s + "/news", 0700, true},
      {p.pubdir, 0755, true},
  };
}

namespace {
// True only for a non-empty string of bytes 0x21 to 0x7e, so blanks, control characters, DEL and
// bytes above 126 all fail.
bool printable(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x21 || c > 0x7e) return false;
  return !s.empty();
}
}  // namespace

std::string peerhost(const SetupPlan &plan) {
  // The same fallback as tcpaddress but without a port, since ssh and tls take the bare host.
  return plan.peeraddr.empty() ? plan.peer : plan.peeraddr;
}

std::string authorizedkey(const std::string &peer, const std::string &key, const std::string &from,
                          const std::string &config, const std::string &uucico) {
  // TYPE BASE64 [COMMENT]: printable words, no quotes that would end the
  // options; the comment is kept as it is.
  size_t sp = key.find(' ');
  // The key needs a space after a non-empty type: "ssh-ed25519 AAAA... comment" splits at 11.
  if (sp == std::string::npos || sp == 0) return "";
  for (unsigned char c : key)
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return "";
  std::string type = key.substr(0, sp);
  if (type.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-@.") != std::string::npos)
    return "";
  // FROM goes inside from="...": printable rules out blanks, and the second test rules out quotes
  // and backslashes.
  if (!from.empty() && (!printable(from) || from.find_first_of("\"\\") != std::string::npos))
    return "";
  std::string line = "restrict";
  if (!from.empty()) line += ",from=\"" + from + "\"";
  // config and uucico go in unchecked; for peer kestrel the result is
  // restrict,command="VELKSYSRC=CONFIG exec UUCICO -w Ukestrel" followed by the key as read.
  line += ",command=\"VELKSYSRC=" + config + " exec " + uucico + " -w U" + peer + "\" " + key;
  return line;
}

bool nodenameok(const std::string &name) {
  // A leading "." is refused as well as a leading "-", and 19 characters is the most.
  if (name.empty() || name.size() > 19 || name[0] == '-' || name[0] == '.') return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

bool pathok(const std::string &path) {
  // printable has already ruled out the empty path before path[0] is read; colons are refused
  // because READ and WRITE lists in permissn are colon-separated.
  return printable(path) && path[0] == '/' && path.find_first_of("\"'\\#:") == std::string::npos;
}

bool passwordok(const std::string &text) { return printable(text) && text.size() <= 59; }

// Any text starting with BREAK is refused, such as BREAK or BREAK1, and EOT only as the whole
// text.
bool sendpasswordok(const std::string &text) {
  // Quotes and backslashes would be read as quoting and escapes of the
  // systems file, and these words are commands of a login script.
  return passwordok(text) && text.find_first_of("\"'\\") == std::string::npos &&
         text.compare(0, 5, "BREAK") != 0 && text != "EOT" && text != "\"\"";
}

bool portok(const std::string &port) {
  // At most five digits reach stol, so the conversion cannot overflow; leading zeros pass ("00540"
  // is 540), while "0" and "99999" fail the range.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  long n = std::stol(port);
  return n >= 1 && n <= 65535;
}

bool hostportok(const std::string &addr) {
  // The last colon splits off the port, so IPv6 colons stay in the host: "[::1]:540" gives host
  // "[::1]"; colon 0 (an empty host) and an empty or bad port are refused.
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos || colon == 0 || !portok(addr.substr(colon + 1))) return false;
  std::string host = addr.substr(0, colon);
  // Inside brackets only hex digits, colons and dots may appear, and the first other byte must be
  // the closing bracket at the end: "[::1]" finds it at 4, size 5.
  if (host.front() == '[') {
    return host.size() > 2 && host.back() == ']' &&
           host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
  }
  // Any other host must be letters, digits, dots and hyphens, so an IPv6 address without brackets
  // fails on its colons.
  for (unsigned char c : host)
    if (!std::isalnum(c) && c != '.' && c != '-') return false;
  return true;
}

std::string shownvalue(const std::string &value) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // Each byte outside 0x20 to 0x7e becomes \x and two lower-case hex digits, high nibble first: a
  // line feed shows as \x0a, DEL as \x7f; backslashes pass through as they are.
  for (unsigned char c : value) {
    if (c < 0x20 || c > 0x7e) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
