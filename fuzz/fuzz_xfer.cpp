// Arbitrary commands and data from a remote into the answering side of the
// transfer conversation.  The input is cut at line feeds into events: a
// first byte 'p' makes the rest one data packet (at most 64 bytes), 'e'
// the end of a file, 'r' a request to start the file over, 'g' an
// end-of-file verdict of 0 and 'b' one of -2 for a file we send; any other
// line is a command message (longer than 255 characters: discarded as
// over-long, as the protocols do).  When the events run
// out the line is lost.  Everything happens in a temporary tree whose
// public directory is the only place the remote may read or write; the
// tree is emptied after each input.  The public directory holds a link
// to a directory outside.  Checked: no overflow, no file or directory left
// open, nothing written outside the tree's spool and public directories
// (nor through the link), and the conversation always ends.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "connect/currentcall.h"
#include "connect/systems.h"
#include "proto/protocol.h"
#include "security/security.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"
#include "transfer/dcpxfer.h"
#include "transfer/xfercontext.h"

namespace {

std::string top, spool, pub, outside;
std::string origin;  // libFuzzer's working directory: its corpus paths may be relative
HostEntry host;
SecurityEntry security;

struct Event {
  char kind;
  std::string text;
};
std::deque<Event> events;

bool next(char kind, Event &e) {
  if (events.empty() || events.front().kind != kind) return false;
  e = events.front();
  events.pop_front();
  return true;
}

int getpkt(char *data, int16_t *len) {
  Event e;
  if (next('p', e)) {
    size_t n = e.text.size() > 64 ? 64 : e.text.size();
    memcpy(data, e.text.data(), n);
    *len = static_cast<int16_t>(n);
    return 0;
  }
  if (next('e', e)) {
    *len = 0;
    return 0;
  }
  if (next('r', e)) return -2;
  return -1;
}
int sendpkt(const char *, uint16_t len) { return len <= 64 ? 0 : (abort(), -1); }
int openpk() {
  blocksize = 64;
  return 0;
}
int closepk() { return 0; }
int rdmsg(char *msg) {
  Event e;
  if (!next('m', e)) return -1;
  snprintf(msg, MSGBUF, "%s", e.text.c_str());
  return e.text.size() > static_cast<size_t>(MSGBUF - 1) ? MSGTOOLONG : 0;
}
int wrmsg(const char *) { return 0; }
int eofpkt() {
  Event e;
  if (next('g', e)) return 0;
  if (next('b', e)) return -2;
  return -1;
}
int filepkt() { return 0; }

int removeentry(const char *path, const struct stat *, int, struct FTW *ftw) {
  if (ftw->level > 0) remove(path);
  return 0;
}

void setup() {
  static FILE *sink = fopen("/dev/null", "w");
  logstate.stream = sink;
  logstate.debuglevel = 1;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) abort();
  origin = cwd;
  char tmpl[] = "/tmp/fuzzxfer.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  top = tmpl;
  spool = top + "/spool";
  pub = top + "/pub";
  outside = top + "/outside";
  if (chdir(top.c_str()) != 0) abort();
  settings.nodename = "osprey";
  host.name = "kestrel";
  host.stats = std::make_unique<CallStats>();
  host.security = &security;
  security.pubdir = pub;
  security.request = true;
  security.dirlist = {DirAccess{pub, READ, 1}, DirAccess{pub, WRITE, 1}};
  curproto = ProtocolDriver{'z', getpkt, sendpkt, openpk, closepk,
                            rdmsg, wrmsg,   eofpkt, filepkt, nullptr, nullptr};
}

bool emptydir(const std::string &path) {
  DIR *d = opendir(path.c_str());
  if (d == nullptr) return false;
  int n = 0;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
  closedir(d);
  return n == 0;
}

// The tree's top holds only what freshtree made.
bool onlyspoolandpub() {
  DIR *d = opendir(top.c_str());
  if (d == nullptr) return false;
  bool ok = true;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n != "spool" && n != "pub" && n != "outside") ok = false;
  }
  closedir(d);
  return ok;
}

void freshtree() {
  nftw(top.c_str(), removeentry, 16, FTW_DEPTH | FTW_PHYS);
  mkdir(spool.c_str(), 0777);
  mkdir(pub.c_str(), 0777);
  mkdir((pub + "/in").c_str(), 0777);
  mkdir(outside.c_str(), 0777);
  if (symlink(outside.c_str(), (pub + "/link").c_str()) != 0) abort();
  FILE *f = fopen((pub + "/in/a").c_str(), "w");
  if (f != nullptr) {
    fputs("a file the remote may ask for\n", f);
    fclose(f);
  }
  if (chdir(spool.c_str()) != 0) abort();
  settings.spooldir = spool;
  settings.pubdir = pub;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (setup(), true);
  (void)ready;
  freshtree();
  events.clear();
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t at = 0;
  while (at <= input.size()) {
    size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(at, end - at);
    char kind = line.empty() ? 'm' : line[0];
    if (!line.empty() && strchr("pergb", kind) != nullptr)
      events.push_back({kind, line.substr(1)});
    else
      events.push_back({'m', line.substr(0, 255)});
    at = end + 1;
  }
  resetxfer();
  resetcurrentcall();
  snprintf(currentcall.remotename, sizeof currentcall.remotename, "kestrel");
  currentcall.hostp = &host;
  currentcall.cursecurity = &security;
  if (process(0) != 'J') abort();
  if (xferctx().xferfile != nullptr || workfile != nullptr) abort();
  if (xferctx().target.dirfd >= 0 || xferctx().target.tempdirfd >= 0) abort();
  if (!emptydir(outside) || !onlyspoolandpub()) abort();
  if (chdir(origin.c_str()) != 0) abort();
  return 0;
}
