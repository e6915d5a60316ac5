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

// The mode of an "RY" reply; -1 when it has none.
int replymode(const char *reply);

// The size announced after the mode of an S command: the ninth word, or
// the eighth when it is a number (the notify word is a user name).  True
// and *size set when there is one.
bool commandsize(const char *line, uint64_t *size);

// The mode of a file delivered outside the spool (announced: -1 for none).
mode_t deliverymode(int announced);

// Formats "RY 0644" for a served file's mode into buf (16 bytes at least).
void formatreply(char *buf, size_t size, mode_t mode);
