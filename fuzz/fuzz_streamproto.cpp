// Arbitrary line bytes fed to the t and e protocols' readers.  The first
// byte picks the target: 0 t commands, 1 t file data, 2 e commands, 3 e
// file data.  Every reader must end (the line is silent after the input,
// with a time-out of 0), deliver at most its buffer's size and leave a
// terminated command.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "line/serial.h"
#include "proto/eproto.h"
#include "proto/protocol.h"
#include "proto/tproto.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {
int peer = -1;

void setup() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  openlinefd(sv[0], "fuzz", 9600, true);
  peer = sv[1];
  logstate.debuglevel = -1;  // nothing logged
}

void fresh() {
  char buf[4096];
  while (sreadsome(buf, sizeof buf, 0) > 0) {
  }
  resetsettings();
  settings.packettimeout = 0;
  resettlink();
  resetelink();
}

void commands(int (*rdmsg)(char *), size_t size) {
  char msg[MSGBUF];
  for (size_t i = 0; i < size + 2; i++) {
    std::memset(msg, 'x', sizeof msg);
    int r = rdmsg(msg);
    if ((r == 0 || r == MSGTOOLONG) && std::memchr(msg, '\0', sizeof msg) == nullptr) abort();
    if (r == -1) break;
  }
}

void files(int (*getpkt)(char *, int16_t *), int (*filepkt)(), size_t size) {
  static char data[PKTBUF];
  filepkt();
  for (size_t i = 0; i < size + 2; i++) {
    int16_t len = -1;
    int r = getpkt(data, &len);
    if (r != 0) break;
    if (len < 0 || len > PKTBUF) abort();
    if (len == 0) filepkt();  // the next file
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (peer < 0) setup();
  if (size < 1 || size > 65536) return 0;
  fresh();
  if (write(peer, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) abort();
  switch (data[0] & 3) {
    case 0: commands(trdmsg, size); break;
    case 1: files(tgetpkt, tfilepkt, size); break;
    case 2: commands(erdmsg, size); break;
    default: files(egetpkt, efilepkt, size); break;
  }
  return 0;
}
