// The protocol driver table and the current-protocol slots.
#include "proto/protocol.h"

#include "proto/glink.h"
#include "support/logging.h"

namespace {
// The 'f' row until the f driver is linked in: every operation fails, so
// choosing 'f' abandons the conversation at its openpk instead of
// pretending.  The f driver replaces these with fgetpkt, fsendpkt,
// fopenpk, fclosepk, frdmsg, fwrmsg, feofpkt and ffilepkt.
int fmissing() {
  logmsg(0, "f protocol driver is not available");
  return -1;
}
int fmissinggetpkt(char *, int16_t *) { return fmissing(); }
int fmissingsendpkt(const char *, uint16_t) { return fmissing(); }
int fmissingrdmsg(char *) { return fmissing(); }
int fmissingwrmsg(const char *) { return fmissing(); }
}  // namespace

const ProtocolDriver protocols[] = {
    {'g', ggetpkt, gsendpkt, gopenpk, gclosepk, grdmsg, gwrmsg, geofpkt, gfilepkt},
    {'f', fmissinggetpkt, fmissingsendpkt, fmissing, fmissing, fmissingrdmsg, fmissingwrmsg, fmissing,
     fmissing},
    {'\0', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

ProtocolDriver curproto = {'\0', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

uint16_t blocksize = 0;
