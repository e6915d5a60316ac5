// The counters and times of one connection (42 bytes on disk,
// little-endian: ten signed 32-bit fields, then the 16-bit status).
#pragma once

#include <cstdint>

struct CallStats {
  int32_t answered = 0;   // when an incoming call was answered (0 for calls placed)
  int32_t connected = 0;  // when the connection was made
  int32_t calls = 0;
  int32_t conntime = 0;   // seconds
  int32_t filessent = 0;
  int32_t filesrecv = 0;
  int32_t bytessent = 0;
  int32_t bytesrecv = 0;
  int32_t errors = 0;
  int32_t packets = 0;
  int16_t status = 0;     // the host's state, filled when written to disk
};
