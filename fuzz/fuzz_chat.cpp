// Send texts and expect elements with alternates, as the systems file and
// modem files give them: escapes, "-" alternates, BREAK and EOT forms.
// The first byte chooses putescaped or expectalt; the line is a socket
// pair whose far end is drained and stays silent, so every expect times
// out at once and every alternate is sent.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "connect/chat.h"
#include "line/serial.h"
#include "support/logging.h"

namespace {
int farend = -1;

void setup() {
  static FILE *sink = fopen("/dev/null", "w");
  logstate.stream = sink;
  logstate.debuglevel = 1;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  openlinefd(sv[0], "fuzz", 9600, true);
  farend = sv[1];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (farend < 0) setup();
  if (size < 1 || size > 600) return 0;
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');
  // The pause escapes would only make the run slow.
  for (size_t i = 0; i + 1 < text.size(); i++)
    if (text[i] == '\\' && (text[i + 1] | 0x20) == 'd') text[i + 1] = 'x';
  for (size_t i = 0; i + 1 < text.size(); i++)
    if (text[i] == '\\' && (text[i + 1] | 0x20) == 'p') text[i + 1] = 'x';
  if (data[0] & 1)
    putescaped(text.data());
  else
    expectalt(text.data(), 0);
  char sink[4096];
  while (read(farend, sink, sizeof sink) > 0) {
  }
  return 0;
}
