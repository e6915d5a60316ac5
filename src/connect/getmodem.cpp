// Loading a modem configuration file.
#include <cstring>
#include <string>

#include "connect/modem.h"
#include "connect/modemconfig.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/settings.h"

// Shared by every call; `loaded` is what lets getmodem skip rereading a file, so resetmodem clears
// it together with the configuration.
ModemState modemstate;

void resetmodem() {
  modemstate = ModemState();
  resetmodemconfig();
}

int getmodem(const char *name) {
  if (std::strlen(name) > MODEMNAME_MAX) {
    logmsg(0, "getmodem: Invalid modem %s; must be %d characters or less", name, MODEMNAME_MAX);
    return 0;
  }
  // Asking again for the loaded modem returns 1 without rereading. The empty-name test keeps ""
  // from matching the empty initial `loaded`.
  if (std::strcmp(name, modemstate.loaded) == 0 && name[0] != '\0') return 1;
  // Cleared before reading, so a failed or incomplete load leaves no modem counted as loaded and
  // the next call reads the file again.
  modemstate.loaded[0] = '\0';
  resetmodemconfig();
  if (std::strncmp(name, "COM", 3) == 0) {
    logmsg(0, "Modem type \"%s\" is invalid; Mossby suspects your %s file is obsolete.", name,
           "systems");
    FATALEXIT();
  }
  std::string path = std::string(settext(settings.confdir)) + "/" + name + ".MDM";
  FILE *fp = safeopen(path.c_str(), "r", "t");
  if (fp == nullptr) {
    logmsg(0, "getmodem: Unable to locate configuration for %s", name);
    REPORTERR(path.c_str());
    return 0;
  }
  logmsg(3, "getmodem: loading modem configuration file %s", path.c_str());
  readconfigfile(fp, CONFIG_MODEM, B_UUCICO, modemkeywords, &modemoptions, path.c_str());
  fclose(fp);
  bool complete = true;
  // Each missing required keyword is logged before failing, not only the first.
  for (size_t i = 0; i < modemkeywords.size(); i++) {
    if ((modemkeywords.row(i).flags & CF_REQUIRED) && !modemkeywords.found(i)) {
      logmsg(0, "getmodem: configuration parameter \"%s\" must be set.",
             modemkeywords.row(i).keyword);
      complete = false;
    }
  }
  // Only a line that is dialed needs the text sent before the number.
  if (modemdials() && !modemkeywords.found("dialprefix")) {
    logmsg(0, "getmodem: configuration parameter \"%s\" must be set.", "dialprefix");
    complete = false;
  }
  if (!complete) return 0;
  // Fits: the name was checked against MODEMNAME_MAX and `loaded` holds one more byte.
  std::strcpy(modemstate.loaded, name);
  return 1;
}

uint16_t modemwindow(uint16_t requested) {
  // Zero or negative means no bound; gwindowsize 3 with requested 7 gives 3.
  if (modemconfig.gwindowsize <= 0) return requested;
  uint16_t bound = static_cast<uint16_t>(modemconfig.gwindowsize);
  return requested < bound ? requested : bound;
}
