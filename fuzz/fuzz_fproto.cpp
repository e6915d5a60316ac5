// Arbitrary bytes from the line into the f protocol's receiving side.
// The first byte chooses fgetpkt or frdmsg; the rest arrives on the line,
// after which the line is silent (a packet time-out of 0 seconds makes
// every wait a single look).  Checked: no overflow, blocks of at most 64
// bytes, messages of at most 255 printable characters.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/serial.h"
#include "proto/fproto.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {
int farend = -1;

void setup() {
  static FILE *sink = fopen("/dev/null", "w");
  logstate.stream = sink;
  logstate.debuglevel = 6;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  openlinefd(sv[0], "fuzz", 9600, true);
  farend = sv[1];
}

void receivefile() {
  for (int calls = 0; calls < 100000; calls++) {
    char data[FBLOCK];
    int16_t len = -1;
    int rc = fgetpkt(data, &len);
    if (rc != 0) return;
    if (len < 0 || len > FBLOCK) abort();
    if (len == 0) return;
  }
  abort();  // every call takes at least one byte or ends
}

void receivemessages() {
  for (int calls = 0; calls < 100000; calls++) {
    char msg[FRDMAX + 1];
    int rc = frdmsg(msg);
    size_t n = strnlen(msg, sizeof msg);
    if (n > FRDMAX) abort();
    for (size_t i = 0; i < n; i++)
      if (static_cast<uint8_t>(msg[i]) < 0x20 || static_cast<uint8_t>(msg[i]) > 0x7F) abort();
    if (rc != 0 && rc != MSGTOOLONG) return;
  }
  abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (farend < 0) setup();
  if (size < 1 || size > 8192) return 0;
  resetsettings();
  settings.packettimeout = 0;
  resetflink();
  if (write(farend, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) abort();
  if (data[0] & 1)
    receivemessages();
  else
    receivefile();
  char c;
  while (sread(&c, 1, 0) >= 1) {
  }
  char sink[4096];
  while (read(farend, sink, sizeof sink) > 0) {
  }
  return 0;
}
