// uusetup: the configuration and spool tree of a new node.
//
// A SetupPlan says what to write; setupfiles() and setupdirs() turn it into
// the texts, paths and modes (pure functions, no file touched);
// writesetup() creates them.  Nothing that exists is ever replaced: every
// file is checked first and then created exclusively, so a run either
// writes the whole tree or stops before the first file.
//
// Ownership and modes follow the privilege model: the spool belongs to one
// account (the spool owner), its directories are 0700 and its files 0600;
// the files holding secrets (systems: the passwords this node sends;
// passwd: the hashes callers are checked against) are 0600 and belong to the
// spool owner, the other configuration files are 0644 (uuqueue and uustat
// read them for the users who run them).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct SetupPlan {
  std::string node;         // this system's UUCP name
  std::string confdir;      // absolute
  std::string configname = "config";  // VELKSYSRC is confdir + "/" + configname
  std::string spooldir;     // absolute
  std::string pubdir;       // absolute
  std::string peer;         // first neighbour, or empty
  std::string via = "tcp";  // modem file the neighbour is called through
  std::string peeraddr;     // HOST:PORT of the neighbour for tcp.MDM; with
                            // via ssh or tls its host name (the phone field)
  std::string phone = "-";  // the neighbour's telephone number (via modem)
  std::string listenport = "540";  // port of tcpin.MDM
  std::string inmodem = "tcpin";   // modem file for answering
  std::string inhash;       // crypt(3) hash of the neighbour's password here
  std::string outpass;      // password this node gives the neighbour
  std::string written;      // date line for the headers
  std::string ownerhome = "/var/spool/velkpost";  // the spool owner's home (its ~/.ssh)
  std::string remoteuser = "uucp";  // the account ssh logs in to on the neighbour
  uid_t owner = 0;          // spool owner
  gid_t group = 0;
  bool chown = false;       // set owners (only when run as root)
  bool filesonly = false;   // only the configuration files (examples): no
                            // spool tree, no owners
};

struct SetupFile {
  std::string path;  // absolute
  mode_t mode;
  bool owned;        // belongs to the spool owner (else to the one running uusetup)
  std::string text;
};

struct SetupDir {
  std::string path;  // absolute
  mode_t mode;
  bool owned;
};

std::vector<SetupFile> setupfiles(const SetupPlan &plan);
std::vector<SetupDir> setupdirs(const SetupPlan &plan);

// The first file of the tree that exists already, as a message; empty when
// none does.
std::string setupclash(const SetupPlan &plan);

// Create the directories (missing parents 0755, kept as they are when they
// exist) and the files.  Returns an empty text, or the reason nothing (or,
// after a failure of the system, not everything) was written.
std::string writesetup(const SetupPlan &plan);

// The entries of one neighbour (plan.peer): its systems line, its passwd
// line (with the given account number) and its permissn entry, each with
// its line end.
std::string peerline(const SetupPlan &plan);
// The same; with samepackage (the neighbour is another node set up by this
// program) the protocol field lists i first.
std::string peerline(const SetupPlan &plan, bool samepackage);
std::string peerpasswdline(const SetupPlan &plan, int number);
std::string peerpermissn(const SetupPlan &plan);
// The address of a neighbour called over TCP, its systems line's phone
// field: the -a value, else NEIGHBOUR:540.
std::string tcpaddress(const SetupPlan &plan);

// Adds the neighbour plan.peer to the node whose configuration file is
// configpath (the plan's node, directories and passwords set): appends its
// systems line, passwd line and permissn entry.  The three files are
// written beside themselves as "<file>.add-PEER", synced, and renamed into
// place only after the mark "add-PEER.ready" is on disk; a run killed
// before the mark leaves the files as they were (the temporaries are
// removed by the next run), one killed after it is completed by the next
// run (finishaddition).  Returns "" or the reason nothing was added.
std::string addneighbour(const SetupPlan &plan);
// Completes (mark present) or drops (no mark) the additions an earlier
// run left in confdir; the text says what was done ("" when nothing).
std::string finishaddition(const std::string &confdir);
// Whether name is already a neighbour of the node in confdir: "" or where
// (file:line).
std::string neighbourclash(const std::string &confdir, const std::string &name);

// The address a neighbour called through ssh or tls is reached at: the
// host given with -a, else the neighbour's own name.
std::string peerhost(const SetupPlan &plan);

// The line for the spool owner's ~/.ssh/authorized_keys that lets `peer`
// in with the public key `key` ("TYPE BASE64 [COMMENT]") and nothing but
// uucico -w: "restrict[,from="FROM"],command="..." KEY".  `config` is the
// system configuration file, `uucico` the program's path.  Empty when the
// key or FROM cannot go into the line.
std::string authorizedkey(const std::string &peer, const std::string &key, const std::string &from,
                          const std::string &config, const std::string &uucico);

// Checks of the values that go into the files (true: usable).  Every file
// is lines of words: no value may hold a line end, a control character, a
// byte above 126 or a blank, nor a separator of the place it goes to.
bool nodenameok(const std::string &name);      // 1-19 of [A-Za-z0-9._-], not "-" first
bool pathok(const std::string &path);          // absolute, printable, no blanks, quotes, # or :
bool sendpasswordok(const std::string &text);  // fits a login script send text
bool passwordok(const std::string &text);      // 1-59 printable characters, no blanks
bool portok(const std::string &port);          // 1-65535, digits only
bool hostportok(const std::string &addr);      // HOST:PORT ([IPv6]:PORT) for device=tcp:

// A value as a refusal shows it: control characters, DEL and bytes above
// 126 as \xHH, so that the message is one line the terminal shows as is.
std::string shownvalue(const std::string &value);
