// i headers from their fields, and whole i packets as bytes built with the
// protocol's own header writer, for the link tests.
#pragma once

#include <cstdint>
#include <vector>

#include "proto/ipacket.h"

inline IHeader iheader(int type, int seq, int ack, int local, int remote, bool caller, int length) {
  IHeader h;
  h.type = type;
  h.seq = seq;
  h.ack = ack;
  h.local = local;
  h.remote = remote;
  h.caller = caller;
  h.length = length;
  return h;
}

inline std::vector<uint8_t> ipacketbytes(int type, int seq, int ack, int local, int remote,
                                         const std::vector<uint8_t> &data, bool caller = false) {
  IHeader h = iheader(type, seq, ack, local, remote, caller, static_cast<int>(data.size()));
  unsigned char out[IMAXPACKET];
  size_t n = ibuild(out, h, data.data());
  return std::vector<uint8_t>(out, out + n);
}
