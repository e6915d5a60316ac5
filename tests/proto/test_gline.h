// Test helpers for the "g" protocol: a line whose far end the test holds
// (a scripted peer writing and reading raw bytes), packet builders and a
// log capture.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "connect/currentcall.h"
#include "connect/modemconfig.h"
#include "line/serial.h"
#include "proto/glink.h"
#include "support/logging.h"
#include "support/settings.h"

using Bytes = std::vector<uint8_t>;

inline void freshstate() {
  resetsettings();
  resetlogging();
  resetcurrentcall();
  resetglink();
  modemconfig.gwindowsize = 0;
  settings.packettimeout = 1;
}

// The line is one end of a socket pair; the test speaks for the other end.
struct PeerLine {
  int peer = -1;
  PeerLine() {
    freshstate();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    openlinefd(sv[0], "test", 9600, true);
    peer = sv[1];
  }
  ~PeerLine() {
    closeline();
    close(peer);
  }
  void put(const Bytes &b) const {
    if (write(peer, b.data(), b.size()) != static_cast<ssize_t>(b.size())) abort();
  }
  // Everything the engine has written so far.
  Bytes take() const {
    Bytes out;
    for (;;) {
      struct pollfd p = {peer, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return out;
      uint8_t buf[4096];
      ssize_t n = read(peer, buf, sizeof buf);
      if (n <= 0) return out;
      out.insert(out.end(), buf, buf + n);
    }
  }
};

// A control packet built from its fields (the header check made right).
inline Bytes ctlpkt(int type, int yyy, uint16_t sum) {
  uint8_t c = static_cast<uint8_t>((type << 3) | yyy);
  uint8_t lo = sum & 0xFF, hi = sum >> 8;
  return {0x10, 9, lo, hi, c, static_cast<uint8_t>(9 ^ lo ^ hi ^ c)};
}
inline Bytes ctlpkt(int type, int yyy) {
  return ctlpkt(type, yyy, static_cast<uint16_t>(0xAAAA - ((type << 3) | yyy)));
}

// A data packet of size code k carrying payload (short layout when the
// payload is smaller than the packet).
inline Bytes datapkt(int seq, int ack, const Bytes &payload, int k = 2) {
  int size = 16 << k;
  Bytes d(static_cast<size_t>(size), 0);
  uint8_t c = static_cast<uint8_t>(0x80 | (seq << 3) | ack);
  if (static_cast<int>(payload.size()) < size) {
    c |= 0x40;
    d[0] = static_cast<uint8_t>(size - payload.size());
    std::copy(payload.begin(), payload.end(), d.begin() + 1);
  } else {
    std::copy(payload.begin(), payload.end(), d.begin());
  }
  uint16_t sum = static_cast<uint16_t>(0xAAAA - (gchecksum(d.data(), size) ^ c));
  uint8_t lo = sum & 0xFF, hi = sum >> 8;
  Bytes p(static_cast<size_t>(6 + size), 0);
  const uint8_t hdr[6] = {0x10, static_cast<uint8_t>(k), lo, hi, c, static_cast<uint8_t>(k ^ lo ^ hi ^ c)};
  std::copy(hdr, hdr + 6, p.begin());
  std::copy(d.begin(), d.end(), p.begin() + 6);
  return p;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Split what an engine wrote into packets: each is the header and, for a
// data packet, its 64 data bytes.  Stops at anything that is not a packet.
inline std::vector<Bytes> packets(const Bytes &wire) {
  std::vector<Bytes> out;
  size_t i = 0;
  while (i + 6 <= wire.size() && wire[i] == 0x10) {
    size_t n = wire[i + 1] == 9 ? 6 : 6 + (16u << wire[i + 1]);
    if (i + n > wire.size()) break;
    out.emplace_back(wire.begin() + static_cast<long>(i), wire.begin() + static_cast<long>(i + n));
    i += n;
  }
  return out;
}

// Log lines written while it lives.
struct LogCapture {
  FILE *f;
  explicit LogCapture(int level = 1) {
    f = tmpfile();
    logstate.stream = f;
    logstate.debuglevel = static_cast<int16_t>(level);
  }
  ~LogCapture() {
    logstate.stream = nullptr;
    fclose(f);
  }
  std::string text() const {
    fflush(f);
    std::string s;
    rewind(f);
    int c;
    while ((c = fgetc(f)) != EOF) s += static_cast<char>(c);
    return s;
  }
  bool has(const std::string &line) const { return text().find(line) != std::string::npos; }
};
