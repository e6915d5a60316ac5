// File modes and sizes announced on the wire.
//
// An S command may carry the source file's permission bits in octal as
// its seventh word ("S from to user -opts spool 0644"), and an "RY" reply
// those of the file served ("RY 0644").  Both are optional: a command or
// reply without them is taken as it always was.  A size may follow the
// mode of an S command ("... 0644 notify 4096" or "... 0644 4096").
//
// Files delivered outside the spool take the announced bits limited as a
// umask of 022 would (so nobody but the owner may write them), or 0644
// when nothing was announced; spool files are always 0600.
#pragma once

#include <sys/types.h>

#include <cstdint>

constexpr mode_t SPOOL_FILE_MODE = 0600;
constexpr mode_t SPOOL_DIR_MODE = 0700;
constexpr mode_t DELIVERED_DIR_MODE = 0755;

// The bits of an octal word of 1 to 7 digits, limited to 0777; -1 when
// the word is empty or not such a number.
int octalmode(const char *word);

// The MODE word of an S command line; -1 when absent or not octal.
int commandmode(const char *line);

// The size an "RY" reply announces after its mode ("RY 0644 0x1000",
// written to a peer that agreed on sizes); true and *size set when there
// is one.
bool replysize(const char *reply, uint64_t *size);

// The mode of an "RY" reply; -1 when it has none.
int replymode(const char *reply);

// The size announced after the mode of an S command: the ninth word, or
// the eighth when it is a number (the notify word is a user name).  True
// and *size set when there is one.  A size word is hexadecimal after "0x",
// decimal otherwise.
bool commandsize(const char *line, uint64_t *size);

// A size word as above; false for anything else or a value that does not
// fit.
bool sizeword(const char *word, uint64_t *size);

// A size written for the peer: "0x" and hexadecimal, or decimal when the
// peer asked for decimal sizes.  buf holds 24 bytes at least.
void formatsize(char *buf, size_t size, uint64_t value, bool decimal);

// The S command line `line` with its size: "S FROM TO USER -OPTIONS TEMP
// MODE NOTIFY SIZE", NOTIFY taken from the line or written "" when it has
// none (a reader takes "" and "dummy" as no one to notify), any word after
// it replaced.  Into out (size bytes, at most `limit` characters); the
// length, or -1 when the line has no mode word or the result is too long
// (the line then goes without its size).
int sizedcommand(const char *line, uint64_t filesize, bool decimal, char *out, size_t size,
                 size_t limit);

// The R command line `line` (its first five words) followed by MAXSIZE,
// the largest file we accept; the length or -1 as above.
int sizedrequest(const char *line, uint64_t maxsize, bool decimal, char *out, size_t size,
                 size_t limit);

// The MAXSIZE word of an R command (its sixth word); true and *size set
// when it is a size.
bool requestsize(const char *line, uint64_t *size);

// The mode of a file delivered outside the spool (announced: -1 for none).
mode_t deliverymode(int announced);

// Formats "RY 0644" for a served file's mode into buf (16 bytes at least).
void formatreply(char *buf, size_t size, mode_t mode);
