// Arbitrary line bytes fed to the "g" framing and to a running window
// engine.  The first byte picks the target: even, grpack alone; odd, an
// open link with three packets outstanding that reads everything through
// gmachine and hands delivered packets on.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "connect/currentcall.h"
#include "line/serial.h"
#include "proto/glink.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {
int peer = -1;

void drainpeer() {
  char buf[4096];
  for (;;) {
    struct pollfd p = {peer, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || read(peer, buf, sizeof buf) <= 0) return;
  }
}

void setup() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  openlinefd(sv[0], "fuzz", 9600, true);
  peer = sv[1];
  logstate.debuglevel = -1;  // nothing logged
}

void fresh() {
  char c;
  while (sread(&c, 1, 0) >= 1) {
  }
  drainpeer();
  resetsettings();
  resetcurrentcall();
  resetglink();
  settings.packettimeout = 1;
  settings.porttimeout = 1;
}

void framing(size_t size) {
  unsigned char data[65];
  for (size_t i = 0; i < size + 4; i++) {
    int yyy, xxx, len = 0;
    int kind = grpack(&yyy, &xxx, &len, data, 0);
    if (kind == GDATA && (len < 0 || len > 64)) abort();
    if (kind == GTIMEOUT) break;
  }
}

void engine(size_t size) {
  glink.window = glink.ownwindow = 7;
  glink.recvmark = 6;
  blocksize = 64;
  for (const char *s : {"one", "two", "three"}) gsendpkt(s, static_cast<uint16_t>(strlen(s)));
  drainpeer();
  for (size_t i = 0; i < size + 4; i++) {
    int r = gmachine(0);
    drainpeer();
    GRecvSlot &slot = glink.recv[glink.lastrecv];
    if (slot.present) {
      if (slot.length < 0 || slot.length > 64) abort();
      slot.present = false;
    }
    if (glink.outstanding < 0 || glink.outstanding > 7) abort();
    if (r == 1) break;
    if (glink.outstanding < glink.window) gsendpkt("more", 4);
    drainpeer();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (peer < 0) setup();
  if (size < 1 || size > 8192) return 0;
  fresh();
  if (write(peer, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) abort();
  if (data[0] & 1)
    engine(size);
  else
    framing(size);
  return 0;
}
