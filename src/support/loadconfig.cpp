/*
 * Loads the configuration for the programs in progmask: the system file named by VELKSYSRC must
 * exist, the user file from VELKUSRRC is read after it only when that variable is set, and both
 * feed configtable through readconfigfile. resetkeywords runs first so found flags left from an
 * earlier load cannot satisfy the required check at the end. Returns false on any missing file or
 * required parameter.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/config.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/strnum.h"

namespace {
bool readone(const char *name, int kind, uint16_t progmask) {
  FILE *f = safeopen(name, "r", "t");
  if (f == nullptr) {
    // errno is kept across logmsg so REPORTERR reports the open's own failure, not one from
    // writing the message.
    int e = errno;
    if (kind == CONFIG_SYSTEM) {
      logmsg(0, "Cannot open system configuration file \"%s\"", name);
      errno = e;
      REPORTERR(name);
    } else {
      logmsg(0, "Cannot open user configuration file \"%s\"", name);
    }
    return false;
  }
  readconfigfile(f, kind, progmask, configtable, &configoptions);
  std::fclose(f);
  return true;
}
}  // namespace

bool loadconfig(uint16_t progmask) {
  resetkeywords(configtable);
  const char *sysrc = std::getenv("VELKSYSRC");
  if (sysrc == nullptr) {
    consolemsg("environment variable %s must be specified", "VELKSYSRC");
    return false;
  }
  const char *usrrc = std::getenv("VELKUSRRC");
  if (const char *debug = std::getenv("VELKDEBUG")) logstate.debuglevel = atonum16(debug);

  if (!readone(sysrc, CONFIG_SYSTEM, progmask)) return false;
  if (usrrc != nullptr && !readone(usrrc, CONFIG_USER, progmask)) return false;

  bool ok = true;
  // Every missing required parameter is logged before returning, not only the first one.
  for (size_t i = 0; i < configtable.size(); ++i) {
    uint16_t flags = configtable.flags(i);
    if ((flags & CF_REQUIRED) && !(flags & CF_FOUND)) {
      logmsg(0, "%s configuration parameter \"%s\" must be set.",
             (flags & CF_GLOBAL) ? "System" : "User", configtable.row(i).keyword);
      ok = false;
    }
  }
  return ok;
}
