// The protocol driver table and the current-protocol slots.
#include "proto/protocol.h"

#include "proto/fproto.h"
#include "proto/glink.h"
#include "support/logging.h"

const ProtocolDriver protocols[] = {
    {'g', ggetpkt, gsendpkt, gopenpk, gclosepk, grdmsg, gwrmsg, geofpkt, gfilepkt},
    {'f', fgetpkt, fsendpkt, fopenpk, fclosepk, frdmsg, fwrmsg, feofpkt, ffilepkt},
    {'\0', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

ProtocolDriver curproto = {'\0', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

uint16_t blocksize = 0;
