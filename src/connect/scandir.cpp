// The work scan: the work files of one remote system, one at a time.
#include <cstring>
#include <string>

#include "connect/systems.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/ndir.h"
#include "support/settings.h"

FILE *workfile = nullptr;
char workfilename[WORKPATH_MAX + 1] = "";

namespace {
struct WorkScan {
  bool active = false;
  std::string host;               // whose directory is being scanned
  std::string directory;          // "<spooldir>/<host, 8 characters>/C"
  ndir::DIR *search = nullptr;
};
WorkScan scan;

void endscan() {
  if (scan.search != nullptr) ndir::closedir(scan.search);
  scan = WorkScan();
}

bool startscan(const char *name) {
  char dir[WORKPATH_MAX + 1];
  snprintf(dir, sizeof dir, "%s/%.8s/C", settext(settings.spooldir), name);
  scan.search = ndir::opendir(dir, "*.*");
  if (scan.search == nullptr) {
    logmsg(2, "scandir: couldn't opendir() %s", dir);
    return false;
  }
  scan.active = true;
  scan.host = name;
  scan.directory = dir;
  return true;
}
}  // namespace

void clearwork() { workfile = nullptr; }

void resetworkscan() {
  if (workfile != nullptr) fclose(workfile);
  workfile = nullptr;
  workfilename[0] = '\0';
  endscan();
}

char scandir(const char *name) {
  if (workfile != nullptr) fclose(workfile);
  workfile = nullptr;
  if (name == nullptr || !scan.active || scan.host != name) {
    endscan();
    if (name == nullptr || !startscan(name)) return 'j';
  }
  ndir::DirEntry *e = ndir::readdir(scan.search);
  if (e == nullptr) {
    logmsg(5, "scandir: \"%s\" not matched", scan.directory.c_str());
    endscan();
    return 'j';
  }
  snprintf(workfilename, sizeof workfilename, "%s/%s", scan.directory.c_str(), e->d_name);
  logmsg(5, "scandir: matched \"%s\"", workfilename);
  workfile = safeopen(workfilename, "r", "t");
  if (workfile == nullptr) {
    logmsg(0, "scandir: open failed for %s", workfilename);
    endscan();
    return 't';
  }
  return 'e';
}
