// The f encoding and checksum against values worked out by hand.
#include <gtest/gtest.h>

#include <string>

#include "proto/fcodec.h"

namespace {
// Turns fencode's returned count into a string, so a one-character and a two-character encoding
// compare directly with the expected text.
std::string enc(uint8_t b) {
  char out[2];
  int n = fencode(b, out);
  return std::string(out, static_cast<size_t>(n));
}

// Folds fcksum over the bytes from FCKSUM_START; with no bytes the start value itself comes back,
// which the hand table expects to be 0xFFFF.
uint16_t sumof(const std::string &bytes) {
  uint16_t s = FCKSUM_START;
  for (unsigned char b : bytes) s = fcksum(s, b);
  return s;
}
}  // namespace

// Each case sits on the edge of a range: 0x20 to 0x79 come out as themselves, every other byte as
// a prefix character and a second one, e.g. 0x7A gives "{:". The flow-control bytes 0x11 and 0x13
// and 0x0D are prefixed too.
TEST(FEncoding, RangeBoundaries) {
  struct Case {
    uint8_t byte;
    const char *line;
  } cases[] = {
      {0x00, "z@"}, {0x1F, "z_"}, {0x20, " "},  {0x41, "A"},  {0x79, "y"},  {0x7A, "{:"},
      {0x7F, "{?"}, {0x80, "|@"}, {0x9F, "|_"}, {0xA0, "} "}, {0xF9, "}y"}, {0xFA, "~:"},
      {0xFF, "~?"}, {0x11, "zQ"}, {0x13, "zS"}, {0x0D, "zM"},
  };
  for (const Case &c : cases) EXPECT_EQ(enc(c.byte), c.line) << "byte " << int(c.byte);
}

TEST(FEncoding, EveryByteIsPrintableAndDecodesBack) {
  for (int b = 0; b < 256; b++) {
    std::string s = enc(static_cast<uint8_t>(b));
    for (unsigned char c : s) {
      EXPECT_GE(c, 0x20) << b;
      EXPECT_LT(c, 0x7F) << b;  // never DEL, never bit 7
    }
    // A lone character must lie below the prefix range and a pair's second must not be a prefix,
    // so a reader can always tell where an encoded byte ends.
    if (s.size() == 1) {
      EXPECT_LT(s[0], FPREFIX_FIRST);
      EXPECT_EQ(static_cast<uint8_t>(s[0]), b);
    } else {
      EXPECT_GE(static_cast<uint8_t>(s[0]), FPREFIX_FIRST);
      EXPECT_LT(static_cast<uint8_t>(s[1]), FPREFIX_FIRST);  // never a prefix second
      EXPECT_EQ(fdecode(static_cast<uint8_t>(s[0]), static_cast<uint8_t>(s[1])), b);
    }
  }
}

TEST(FEncoding, BlockMatchesBytewise) {
  const uint8_t data[] = {0x00, 0x20, 0x79, 0x7A, 0x7F, 0x80, 0x9F, 0xA0, 0xF9, 0xFA, 0xFF};
  // Twice the input is enough, since no byte takes more than two characters.
  char out[2 * sizeof data];
  size_t n = fencodeblock(data, sizeof data, out);
  EXPECT_EQ(std::string(out, n), "z@ y{:{?|@|_} }y~:~?");
}

// Each byte rotates the running sum left one bit, then adds the byte, dropping any carry out of 16
// bits.
TEST(FChecksum, HandValues) {
  struct Case {
    std::string bytes;
    uint16_t sum;
  } cases[] = {
      {"", 0xFFFF},                             // nothing added
      {std::string(1, '\0'), 0xFFFF},           // FFFF rotated is FFFF, + 0
      {std::string(100, '\0'), 0xFFFF},         //
      {"A", 0x0040},                            // FFFF + 41 = 1 0040
      {"AB", 0x00C2},                           // 0040 -> 0080, + 42
      {std::string("\x00\x01", 2), 0x0000},     // FFFF + 1 wraps
      {"\xFF", 0x00FE},                         // FFFF + FF = 1 00FE
      {"A\xFF\xFF", 0x03FD},                    // 0080 + FF = 017F; 02FE + FF
  };
  for (const Case &c : cases) EXPECT_EQ(sumof(c.bytes), c.sum) << c.bytes.size();
}

TEST(FChecksum, RotationCarriesTopBit) {
  // 8000 rotated left is 0001; + 0 stays 0001.
  EXPECT_EQ(fcksum(0x8000, 0), 0x0001);
  EXPECT_EQ(fcksum(0x4000, 0x10), 0x8010);
  EXPECT_EQ(fcksum(0xFFFE, 0x02), 0xFFFF);  // FFFD + 2
}
