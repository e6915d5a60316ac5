// Keyword=value configuration files.
//
// Every configuration file of the package (the system and user
// configuration files, each modem file, each entry of the permissions file)
// is a set of "keyword=value" texts handled through a keyword table: one
// constant row per keyword that names the variable it sets and a 16-bit
// flags word.  The same table gives the variables their start values
// (resetkeywords) and says which keywords must be present.
//
// Contract of the line handler configline():
//   - the keyword is the text before the first "=", lower-cased, nothing
//     trimmed; rows are searched in table order for an exact match;
//   - a system-only row (CF_GLOBAL) takes effect only from a file of kind
//     CONFIG_SYSTEM;
//   - integer rows (CF_INTEGER) and the options row (CF_OPTIONS) are stored
//     whatever the program mask; text, word and list rows only when the
//     row's program mask shares a bit with the caller's mask, otherwise the
//     keyword merely counts as present;
//   - a list row marked CF_EMPTYOK takes an empty value as "no list": the
//     variable is reset and the keyword is present, with nothing logged;
//   - every fault of a line (no "=", empty value, bad integer, unknown
//     option) is logged at level 0 and loading goes on; a list of more than
//     CONFIG_LIST_MAX fields is the failure exit.
// Messages go through logmsg, so before the log file is open they appear
// on standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/settings.h"

// Bits of a row's flags word.
enum ConfigFlag : uint16_t {
  CF_REQUIRED = 0x0001,  // must be present once loading is done
  CF_FOUND = 0x0002,     // set by configline when a line was accepted
  CF_GLOBAL = 0x0004,    // accepted from the system file only
  CF_PROGMASK = 0x03F0,  // the programs of the package that store the value
  CF_INTEGER = 0x0400,   // signed 16-bit number
  CF_TOKEN = 0x0800,     // text value keeping only its first word
  CF_OPTIONS = 0x1000,   // list of boolean option names
  CF_LIST = 0x2000,      // list of texts split with splitfields
  CF_CLIST = 0x4000,     // list in which every ":" counts as a blank
  CF_EMPTYOK = 0x8000,   // list: an empty value means "no list", silently
};

// Program mask of uucico (one bit of CF_PROGMASK).
constexpr uint16_t B_UUCICO = 0x0020;

// File kinds: only CONFIG_SYSTEM may set system-only keywords and options.
enum ConfigKind : int {
  CONFIG_USER = 0,
  CONFIG_SYSTEM = 1,
  CONFIG_MODEM = 2,
};

// Most fields a list value may have (more is the failure exit).
constexpr int CONFIG_LIST_MAX = 49;

// Longest line readconfigfile hands on; longer lines are cut into parts of
// this many characters, each handled as a line of its own.
constexpr int CONFIG_LINE_MAX = 511;

// A list variable: none (never given, or reset) or the fields of the last
// accepted value; an empty field (written "") is the empty text.
using ConfigList = std::optional<std::vector<std::string>>;

// The boolean flags set by an options row: 16-bit flags, 0 off, 1 on.
struct OptionFlags {
  int16_t *flags;
  size_t count;
};

// What a row sets.  The kind of variable must agree with the row's flag
// bits: OptText for text and word rows, int16_t for CF_INTEGER, ConfigList
// for CF_LIST/CF_CLIST, OptionFlags for CF_OPTIONS.  std::monostate: the
// keyword is accepted and marked present but stores nothing.
using ConfigTarget = std::variant<std::monostate, OptText *, int16_t *, ConfigList *, OptionFlags>;

struct ConfigRow {
  const char *keyword;     // lower case
  ConfigTarget target;
  uint16_t flags;          // ConfigFlag bits (never CF_FOUND)
  int16_t defvalue = 0;    // start value of an integer row
};

// One row of an options table: a boolean option name, its index in the
// flags array, and whether only the system file may set it.
struct OptionRow {
  const char *name;
  int16_t index;
  bool systemonly;
};

struct OptionTable {
  const OptionRow *rows;
  size_t count;
};

// A keyword table in use: the constant rows and each row's flags word as
// loading changes it (CF_FOUND).  A table is built once over a constant
// row array; tests and repeated loads call resetkeywords().
class KeywordTable {
 public:
  template <size_t N>
  explicit KeywordTable(const ConfigRow (&rows)[N]) : KeywordTable(rows, N) {}
  KeywordTable(const ConfigRow *rows, size_t count);

  size_t size() const { return count_; }
  const ConfigRow &row(size_t i) const { return rows_[i]; }
  uint16_t flags(size_t i) const { return flags_[i]; }
  void markfound(size_t i) { flags_[i] |= CF_FOUND; }
  bool found(size_t i) const { return (flags_[i] & CF_FOUND) != 0; }
  void clearfound() {
    for (auto &f : flags_) f &= static_cast<uint16_t>(~CF_FOUND);
  }
  // Index of the row for a (lower-case) keyword, or -1.
  int find(const char *keyword) const;
  // The CF_FOUND mark of a keyword's row; false for an unknown keyword.
  bool found(const char *keyword) const;

 private:
  const ConfigRow *rows_;
  size_t count_;
  std::vector<uint16_t> flags_;
};

// Every variable of the table back to its start value (texts and lists
// none, integers their defvalue, option flags off) and every CF_FOUND mark
// cleared.  Variables shared by two rows are reset twice, harmlessly.
void resetkeywords(KeywordTable &table);

// Handle one keyword=value text.  Returns false only when no row has the
// keyword (the caller reports it); true otherwise, whatever else was wrong.
// options may be null when the table has no options row.
bool configline(const char *line, int kind, uint16_t progmask, KeywordTable &table,
                const OptionTable *options);

// Read every line of an open stream through configline (lines of at most
// CONFIG_LINE_MAX characters; "#" lines and empty lines skipped; one
// trailing line end removed).  An unknown keyword is logged as
// "Unknown keyword \"%s\" in %s configuration file ignored" with "user"
// for CONFIG_USER and "system" for the other kinds; for CONFIG_MODEM a
// second line names the modem file (path) when it is given.  Always
// returns true.
bool readconfigfile(FILE *stream, int kind, uint16_t progmask, KeywordTable &table,
                    const OptionTable *options, const char *path = nullptr);

// Split text in place into fields: words separated by white space (blank,
// tab, CR, LF, VT, FF), with "..." and '...' quoting and backslash escapes;
// the scan stops at the end of the text or where a field would begin with
// a line end.  Stores a pointer to each of the first maxfields fields in
// fields[] and returns the number of fields found, which may exceed
// maxfields: a caller must check it against its own limit.
int splitfields(char *text, char **fields, int maxfields);

// The settings table (41 rows) and the options table (22 rows) of the
// system and user configuration files, over the global `settings`.
extern KeywordTable configtable;
extern const OptionTable configoptions;

// Read the system file named by VELKSYSRC and the user file named by
// VELKUSRRC (optional) into `settings`, take VELKDEBUG as the debug level,
// and check the required keywords.  Returns false (reasons printed) when
// VELKSYSRC is unset, a file cannot be opened or a required keyword is
// missing.  The settings start from their defaults.
bool loadconfig(uint16_t progmask);
