// Optional conventions two systems agree on in the start-up messages.
//
// The caller's "S" message may carry, after its name, the words
//   -R        it can restart interrupted transfers
//   -U0xHEX   the largest file it may create, in 512-byte blocks
//   -N[MASK]  the conventions it knows, a mask in octal with a leading 0;
//             a bare -N means 011
// (and -Q, -x, -p, -vgrade=, read elsewhere or ignored).  The answering
// side replies "ROKN" and its own mask only to a caller that sent -N, and
// plain "ROK" to any other.  Some systems append -R, -U0x... or -x... to
// "ROK", with or without blanks.  The conventions in force are those in
// both masks.
//
// Who may call: the handshake (to fill the current call's record) and the
// transfer, which asks what is in force.
#pragma once

#include <cstdint>
#include <string>

// Bits of the mask.
constexpr unsigned FEATURE_SIZES = 01;    // sizes in S and R commands
constexpr unsigned FEATURE_RESTART = 02;  // restart of interrupted files
constexpr unsigned FEATURE_EXEC = 04;     // the E command
constexpr unsigned FEATURE_DECIMAL = 010; // sizes are written in decimal
// What we offer: sizes, restart and the E command.  010 is never sent
// (only honoured), 020 and 040 are neither offered nor assumed.
constexpr unsigned OURFEATURES = 07;
// The mask a bare -N (or an "N" without digits after "ROK") stands for.
constexpr unsigned BAREMASK = 011;

// What was agreed for the current call (kept in CurrentCall).
struct CallFeatures {
  bool peersentmask = false;  // the peer wrote -N (caller) or ROKN (answerer)
  unsigned peermask = 0;      // its mask as written
  unsigned mask = 0;          // in force: ours and the peer's
  bool peerrestart = false;   // the peer wrote -R
  uint64_t peerlimit = 0;     // bytes the peer may create; 0: none said
};

// Reads the words after the caller's name in its first message ("Sname
// -R -U0x100 -N07") into *f and sets the mask in force.  Unknown words are
// left alone.
void readcallerwords(const char *msg, CallFeatures *f);

// Reads an accepting reply ("ROK", "ROKN07", "ROK -R", "ROK-U0x40") into
// *f and sets the mask in force.  msg is the whole message; true when it
// is an acceptance (its second and third characters are "OK").
bool readacceptance(const char *msg, CallFeatures *f);

// The words we add after our name as caller: " -R", " -U0x..." when
// maxbytes is not 0 (rounded up to whole blocks), and " -N07".
std::string callerwords(uint64_t maxbytes);

// Our acceptance of a caller: "ROKN07" when it sent -N, else "ROK".
std::string acceptance(const CallFeatures &f);

// Sizes on the wire in S and R commands: both agreed on bit 01.
bool sizesagreed(const CallFeatures &f);
// Sizes are to be written in decimal (the peer's mask has 010).
bool decimalsizes(const CallFeatures &f);
// Interrupted files may restart: both agreed on restart and on sizes (the
// size is part of what identifies a file offered again).
bool restartagreed(const CallFeatures &f);
// Single-input executions may go as one E command: both agreed on bit 04
// (the E line always carries a size, so sizes must be agreed too).
bool execagreed(const CallFeatures &f);
