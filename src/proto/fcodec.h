// The f protocol's byte encoding and file checksum (pure functions).
//
// On the line every data byte becomes one or two seven-bit printable
// characters.  The encoding, by ranges of byte values (hexadecimal):
//
//   00-1F  prefix 'z' (7A), then the byte + 40
//   20-79  the byte itself
//   7A-7F  prefix '{' (7B), then the byte - 40
//   80-9F  prefix '|' (7C), then the byte - 40
//   A0-F9  prefix '}' (7D), then the byte - 80
//   FA-FF  prefix '~' (7E), then the byte - C0
//
// So no control character (XON and XOFF included) and no DEL is ever
// produced, and the characters 7A-7F occur only as prefixes.  The pair
// "~~" cannot come from data: it starts the end-of-file checksum line.
//
// The checksum of a file starts at FFFF (FCKSUM_START) and takes every data
// byte in order: rotate left by one bit, then add the byte modulo 10000.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t FCKSUM_START = 0xFFFF;

// Lowest character that is a prefix (and above every plain data character).
constexpr uint8_t FPREFIX_FIRST = 0x7A;
constexpr uint8_t FDEL = 0x7F;

// Writes the encoding of one byte into out (room for 2) and returns the
// number of characters written (1 or 2).
int fencode(uint8_t byte, char *out);

// Encodes len bytes into out (room for 2 * len) and returns the number of
// characters written.  Does not touch any checksum.
size_t fencodeblock(const uint8_t *data, size_t len, char *out);

// The byte that character c (bit 7 already cleared, 20-79) stands for after
// the prefix character p (7A-7E); arithmetic modulo 100.  p must be one of
// those prefixes: DEL has no decoding rule.
uint8_t fdecode(uint8_t p, uint8_t c);

// One step of the running checksum.
inline uint16_t fcksum(uint16_t sum, uint8_t byte) {
  sum = static_cast<uint16_t>((sum << 1) | (sum >> 15));
  return static_cast<uint16_t>(sum + byte);
}
