// The f protocol's receiving side: decoding the data stream, the checksum
// line and the verdict.
#include <cstring>
#include <ctime>

#include "line/serial.h"
#include "proto/fcodec.h"
#include "proto/fproto.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {
// How reading one block ended.
enum class FEnd { Full, Checksum, Corrupt, Timeout };

uint16_t ftimeout() {
  return static_cast<uint16_t>(settings.packettimeout < 0 ? 0 : settings.packettimeout);
}

// The end of the file: the checksum was good and "G" is owed.
int freporteof(int16_t *len) {
  flink.eof = false;
  logmsg(0, "fgetpkt: EOF from other host");
  *len = 0;
  return freply(0) == 0 ? 0 : -1;
}

// The whole file is to come again: the sender starts over after its own
// checksum reset, so this side starts over too.
int fresend() {
  freply(-2);
  flink.checksum = FCKSUM_START;
  flink.prefix = 0;
  flink.eof = false;
  return -2;
}

// A damaged stream: throw the rest away until the line falls silent, then
// ask for the file again.
// The line must fall silent within packettimeout x maximumerrors seconds;
// a sender that never stops ends the call instead.
int fcorrupt() {
  logmsg(0, "Data corrupted, skipping to EOF");
  long limit = static_cast<long>(settings.packettimeout) * settings.maximumerrors;
  time_t until = time(nullptr) + (limit > 0 ? limit : 1);
  char c;
  while (sread(&c, 1, ftimeout()) >= 1) {
    if (time(nullptr) >= until) {
      logmsg(0, "fgetpkt: The line did not fall silent within %ld seconds", limit);
      return -1;
    }
  }
  return fresend();
}

// Decodes characters into data until the block is full or the checksum
// line starts ("~~" has been read); *count and *work carry the bytes
// stored and their checksum.
FEnd freadblock(char *data, int *count, uint16_t *work) {
  while (*count < FBLOCK) {
    char raw;
    if (sread(&raw, 1, ftimeout()) < 1) {
      logmsg(0, "fgetpkt: Timeout after %d seconds", settings.packettimeout);
      return FEnd::Timeout;
    }
    uint8_t c = static_cast<uint8_t>(raw) & 0x7F;
    if (c >= FPREFIX_FIRST) {
      if (flink.prefix == 0) {
        if (c == FDEL) {
          logmsg(0, "fgetpkt: error: got DEL character (x%02x)", c);
          return FEnd::Corrupt;
        }
        flink.prefix = c;
        continue;
      }
      flink.prefix = 0;
      if (c == '~') return FEnd::Checksum;
      logmsg(0, "fgetpkt: error: Did not expect character^%c (x%02x)", c + 0x41, c);
      return FEnd::Corrupt;
    }
    if (c < 0x20) {
      logmsg(0, "fgetpkt: error: got control character ^%c (%x)", c + 0x41, c);
      return FEnd::Corrupt;
    }
    uint8_t b = flink.prefix ? fdecode(flink.prefix, c) : c;
    data[(*count)++] = static_cast<char>(b);
    *work = fcksum(*work, b);
    flink.prefix = 0;
  }
  return FEnd::Full;
}

bool fhexdigits(const char *s, int n, uint16_t *value) {
  unsigned v = 0;
  for (int i = 0; i < n; i++) {
    char c = s[i];
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  *value = static_cast<uint16_t>(v);
  return true;
}

// After "~~": the four hex digits and the carriage return.
int fchecksumline(char *data, int16_t *len, int count, uint16_t work) {
  char line[5];
  uint16_t have = sread(line, 5, ftimeout());
  if (have < 5) {
    logmsg(0, "fgetpkt: Timeout reading %d chars after %d seconds", 5 - have,
           settings.packettimeout);
    return fcorrupt();
  }
  logmsg(6, "fgetpkt: buf=|%.*s|", 5, line);
  uint8_t cr = static_cast<uint8_t>(line[4]);
  if (cr != '\r') {
    logmsg(0, "fgetpkt: error: Expected carriage return, not %s%c (x%02x)", cr < 0x20 ? "^" : "",
           cr < 0x20 ? cr + 0x41 : cr, cr);
    return fcorrupt();
  }
  uint16_t told;
  if (!fhexdigits(line, 4, &told)) {
    logmsg(0, "fgetpkt: error: bad checksum line \"~~%.4s\"", line);
    return fcorrupt();
  }
  flink.checksum = told;
  *len = static_cast<int16_t>(count);
  if (told != work) {
    logmsg(0, "fgetpkt: Checksum mismatch, told %04x, calc %04x", told, work);
    return fresend();
  }
  if (count == 0) return freporteof(len);
  flink.eof = true;
  if (logdata(6)) logmsg(6, "fgetpkt: data=|%.*s|", count, data);
  return 0;
}
}  // namespace

int fgetpkt(char *data, int16_t *len) {
  if (flink.eof) return freporteof(len);
  int count = 0;
  uint16_t work = flink.checksum;
  switch (freadblock(data, &count, &work)) {
    case FEnd::Full:
      *len = static_cast<int16_t>(count);
      if (logdata(6)) logmsg(6, "fgetpkt: data=|%.*s|", count, data);
      flink.checksum = work;
      return 0;
    case FEnd::Checksum:
      return fchecksumline(data, len, count, work);
    case FEnd::Corrupt:
      return fcorrupt();
    case FEnd::Timeout:
      break;
  }
  return -1;
}
