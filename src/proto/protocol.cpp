// The protocol driver table and the current-protocol slots.
#include "proto/protocol.h"

#include "proto/eproto.h"
#include "proto/fproto.h"
#include "proto/glink.h"
#include "proto/iproto.h"
#include "proto/tproto.h"
#include "support/logging.h"

// protocoloffer lists letters in this order. Only the i row sets pollmsg and channels, and each
// loop over the table stops at the all-null end row.
const ProtocolDriver protocols[] = {
    {'g', ggetpkt, gsendpkt, gopenpk, gclosepk, grdmsg, gwrmsg, geofpkt, gfilepkt, nullptr, nullptr},
    {'f', fgetpkt, fsendpkt, fopenpk, fclosepk, frdmsg, fwrmsg, feofpkt, ffilepkt, nullptr, nullptr},
    {'t', tgetpkt, tsendpkt, topenpk, tclosepk, trdmsg, twrmsg, teofpkt, tfilepkt, nullptr, nullptr},
    {'e', egetpkt, esendpkt, eopenpk, eclosepk, erdmsg, ewrmsg, eeofpkt, efilepkt, nullptr, nullptr},
    {'i', igetpkt, isendpkt, iopenpk, iclosepk, irdmsg, iwrmsg, ieofpkt, ifilepkt, ipollmsg, &ichannelops},
    {'\0', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

ProtocolDriver curproto = {'\0', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

uint16_t blocksize = 0;

int64_t sendsize = -1;

// On an unreliable line only t and e are refused; any other letter, even one not in the table,
// fits.
bool protocolfits(char letter, bool reliable) {
  return reliable || (letter != 't' && letter != 'e');
}

bool protocolasked(char letter) { return letter == 'i'; }

bool protocolknown(char letter) {
  // The end row's letter is never a protocol.
  if (letter == '\0') return false;
  for (const ProtocolDriver *row = protocols; row->letter != '\0'; row++)
    if (row->letter == letter) return true;
  return false;
}

// With reliable false and field "gi": g and f fit, t and e do not, and i is asked and listed, so
// the result is "gfi"; with field "g" it is "gf".
std::string protocoloffer(bool reliable, const std::string &field) {
  std::string letters;
  for (const ProtocolDriver *row = protocols; row->letter != '\0'; row++)
    if (protocolfits(row->letter, reliable) &&
        (!protocolasked(row->letter) || field.find(row->letter) != std::string::npos))
      letters += row->letter;
  return letters;
}
