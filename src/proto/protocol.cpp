// The protocol driver table and the current-protocol slots.
#include "proto/protocol.h"

#include "proto/eproto.h"
#include "proto/fproto.h"
#include "proto/glink.h"
#include "proto/tproto.h"
#include "support/logging.h"

const ProtocolDriver protocols[] = {
    {'g', ggetpkt, gsendpkt, gopenpk, gclosepk, grdmsg, gwrmsg, geofpkt, gfilepkt},
    {'f', fgetpkt, fsendpkt, fopenpk, fclosepk, frdmsg, fwrmsg, feofpkt, ffilepkt},
    {'t', tgetpkt, tsendpkt, topenpk, tclosepk, trdmsg, twrmsg, teofpkt, tfilepkt},
    {'e', egetpkt, esendpkt, eopenpk, eclosepk, erdmsg, ewrmsg, eeofpkt, efilepkt},
    {'\0', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

ProtocolDriver curproto = {'\0', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

uint16_t blocksize = 0;

int64_t sendsize = -1;

bool protocolfits(char letter, bool reliable) {
  return reliable || (letter != 't' && letter != 'e');
}

std::string protocoloffer(bool reliable) {
  std::string letters;
  for (const ProtocolDriver *row = protocols; row->letter != '\0'; row++)
    if (protocolfits(row->letter, reliable)) letters += row->letter;
  return letters;
}
