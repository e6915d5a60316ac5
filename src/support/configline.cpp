/*
 * Reads configuration files line by line and stores each "keyword=value" in the variable that a
 * keyword table row points at. readconfigfile skips comment and blank lines, strips the LF and any
 * CR, and passes each line to configline. configline lowercases the keyword and finds its row. It
 * refuses global rows outside system files, then dispatches on the row's flags to the options,
 * integer, list or text setter. A row is marked found only when its setter reports a value.
 * resetkeywords restores every target and clears those marks before a fresh read.
 */
#include <cctype>
#include <cstring>
#include <string>

#include "support/config.h"
#include "support/logging.h"
#include "support/strnum.h"

namespace {
// Separators shared by firstword and setoptions; blanks are not the only ones, so tabs and line
// ends also end a word.
const char WORDSEP[] = " \t\r\n";

void lowercase(std::string &s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
  // which the C library does not accept.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The first word of a value (separators: blank, tab, CR, LF); leading
// separators are skipped.
std::string firstword(const char *value) {
  value += std::strspn(value, WORDSEP);
  return std::string(value, std::strcspn(value, WORDSEP));
}

// Only list and text rows consult this; options and integer rows are set whatever the caller's
// progmask is.
bool storeshere(const ConfigRow &row, uint16_t progmask) {
  return (row.flags & CF_PROGMASK & progmask) != 0;
}

// Set or clear the flags named by the words of an options value.
void setoptions(const ConfigRow &row, const char *value, int kind, const OptionTable *options) {
  std::string text(value);
  lowercase(text);
  // Null when the row's target is not an OptionFlags; the words are then still checked and
  // reported, but nothing is set.
  const OptionFlags *target = std::get_if<OptionFlags>(&row.target);
  size_t pos = 0;
  while ((pos = text.find_first_not_of(WORDSEP, pos)) != std::string::npos) {
    size_t end = text.find_first_of(WORDSEP, pos);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(pos, end - pos);
    pos = end;
    // An option whose own name begins with "no" ("noreliable") is matched
    // whole before "no" is read as turning an option off.
    bool whole = false;
    for (size_t i = 0; options != nullptr && i < options->count; ++i)
      if (word == options->rows[i].name) whole = true;
    // The size test stops a bare "no" from being read as turning off an empty name. Example:
    // "noverbose" gives name "verbose" and stores 0, while "verbose" stores 1.
    bool negate = !whole && word.size() > 2 && word.compare(0, 2, "no") == 0;
    std::string name = negate ? word.substr(2) : word;
    bool matched = false;
    for (size_t i = 0; options != nullptr && i < options->count; ++i) {
      const OptionRow &opt = options->rows[i];
      // A system-only option named in any other kind of file falls through to the "Invalid or
      // system option" message below.
      if (opt.systemonly && kind != CONFIG_SYSTEM) continue;
      if (name != opt.name) continue;
      if (target != nullptr && opt.index >= 0 && static_cast<size_t>(opt.index) < target->count)
        target->flags[opt.index] = negate ? 0 : 1;
      matched = true;
      break;
    }
    // A bad word is reported and the rest are still processed; configline marks the options row
    // found either way.
    if (!matched) consolemsg("Invalid or system option '%s' specified", word.c_str());
  }
}

// Returns true when the keyword becomes present.
bool setinteger(const ConfigRow &row, const char *value) {
  std::string word = firstword(value);
  int16_t *target = nullptr;
  if (auto p = std::get_if<int16_t *>(&row.target)) target = *p;
  // A literal "0" is accepted here because a 0 from atonum16 below is treated as a failed
  // conversion.
  if (word == "0") {
    if (target) *target = 0;
    return true;
  }
  int16_t v = atonum16(word.c_str());
  // The value is stored even on failure, but false keeps the keyword from being marked found.
  if (target) *target = v;
  if (v == 0) {
    logmsg(0, "Unable to convert \"%s\" value \"%s\" to integer", row.keyword, word.c_str());
    return false;
  }
  return true;
}

bool setlist(const ConfigRow &row, const char *value) {
  std::string text(value);
  // Colon-separated lists: "a:b c" becomes three fields.
  if (row.flags & CF_CLIST)
    for (char &c : text)
      if (c == ':') c = ' ';
  char *fields[CONFIG_LIST_MAX];
  int n = splitfields(&text[0], fields, CONFIG_LIST_MAX);
  if (n > CONFIG_LIST_MAX) FATALEXIT();
  // A list that may be empty is cleared and still counts as present.
  if (n == 0 && (row.flags & CF_EMPTYOK)) {
    if (auto p = std::get_if<ConfigList *>(&row.target)) (*p)->reset();
    return true;
  }
  if (n == 0) {
    logmsg(0, "No parameters given for keyword \"%s\"", row.keyword);
    return false;
  }
  // The new fields replace the whole list; nothing is appended.
  if (auto p = std::get_if<ConfigList *>(&row.target)) {
    std::vector<std::string> list;
    list.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) list.emplace_back(fields[i]);
    **p = std::move(list);
  }
  return true;
}

bool settextvalue(const ConfigRow &row, const char *value) {
  OptText *target = nullptr;
  if (auto p = std::get_if<OptText *>(&row.target)) target = *p;
  while (*value == ' ') ++value;
  // Only blanks were skipped above. Without CF_TOKEN, tabs and trailing blanks stay in the value,
  // e.g. "editor= vi -x" keeps "vi -x".
  std::string text = (row.flags & CF_TOKEN) ? firstword(value) : std::string(value);
  if (text.empty()) {
    // A word value made only of tabs and line ends counts as empty too.
    logmsg(0, "No parameter given for keyword \"%s\", ignored.", row.keyword);
    // The old value is cleared, not kept, when the new one is empty.
    if (target) *target = std::string();
    return false;
  }
  if (target) *target = std::move(text);
  return true;
}
}  // namespace

KeywordTable::KeywordTable(const ConfigRow *rows, size_t count)
    : rows_(rows), count_(count), flags_(count) {
  // Found marks start clear; the rows themselves are never written.
  for (size_t i = 0; i < count; ++i) flags_[i] = rows[i].flags & ~CF_FOUND;
}

// The match is exact and case-sensitive; configline lowercases before calling, so table keywords
// must be lowercase. Returns -1 when no row matches.
int KeywordTable::find(const char *keyword) const {
  for (size_t i = 0; i < count_; ++i)
    if (std::strcmp(rows_[i].keyword, keyword) == 0) return static_cast<int>(i);
  return -1;
}

bool KeywordTable::found(const char *keyword) const {
  int i = find(keyword);
  return i >= 0 && found(static_cast<size_t>(i));
}

void resetkeywords(KeywordTable &table) {
  for (size_t i = 0; i < table.size(); ++i) {
    const ConfigRow &row = table.row(i);
    // Text and list targets are emptied, integers go back to the row's defvalue, and every option
    // flag becomes 0.
    if (auto p = std::get_if<OptText *>(&row.target)) (*p)->reset();
    if (auto p = std::get_if<int16_t *>(&row.target)) **p = row.defvalue;
    if (auto p = std::get_if<ConfigList *>(&row.target)) (*p)->reset();
    if (auto p = std::get_if<OptionFlags>(&row.target))
      for (size_t k = 0; k < p->count; ++k) p->flags[k] = 0;
  }
  table.clearfound();
}

bool configline(const char *line, int kind, uint16_t progmask, KeywordTable &table,
                const OptionTable *options) {
  // The first '=' splits the line, so a value may hold more '='. The keyword is not trimmed, so
  // "name = x" looks up "name ".
  const char *eq = std::strchr(line, '=');
  if (eq == nullptr) {
    logmsg(0, "Missing equals sign after keyword \"%s\", ignored", line);
    // True here keeps readconfigfile from also reporting an unknown keyword.
    return true;
  }
  std::string keyword(line, static_cast<size_t>(eq - line));
  lowercase(keyword);
  int index = table.find(keyword.c_str());
  // False is returned only for a keyword not in the table; the caller logs it.
  if (index < 0) return false;
  size_t i = static_cast<size_t>(index);
  const ConfigRow &row = table.row(i);
  const char *value = eq + 1;

  // A refused global row is not marked found.
  if ((row.flags & CF_GLOBAL) && kind != CONFIG_SYSTEM) {
    logmsg(0, "User specified system parameter \"%s\" ignored.", row.keyword);
    return true;
  }
  bool present = true;
  if (row.flags & CF_OPTIONS)
    setoptions(row, value, kind, options);
  else if (row.flags & CF_INTEGER)
    present = setinteger(row, value);
  else if (!storeshere(row, progmask))
    present = true;  // accepted, not kept by this program
  else if (row.flags & (CF_LIST | CF_CLIST))
    present = setlist(row, value);
  else
    present = settextvalue(row, value);
  // Every recognised line returns true; whether a value was taken shows only in the found mark.
  if (present) table.markfound(i);
  return true;
}

bool readconfigfile(FILE *stream, int kind, uint16_t progmask, KeywordTable &table,
                    const OptionTable *options, const char *path) {
  char buf[CONFIG_LINE_MAX + 1];
  while (std::fgets(buf, sizeof buf, stream) != nullptr) {
    // '#' starts a comment only in the first column.
    if (buf[0] == '#' || buf[0] == '\0' || buf[0] == '\n') continue;
    size_t len = std::strlen(buf);
    // len is at least 1 here, because an empty first byte was skipped above.
    if (buf[len - 1] == '\n') buf[--len] = '\0';
    // A file written with CR LF line ends: the CR is no part of the value.
    if (len > 0 && buf[len - 1] == '\r') buf[--len] = '\0';
    if (len == 0) continue;
    if (configline(buf, kind, progmask, table, options)) continue;
    // The keyword is rebuilt for the message, since configline does not hand its copy back.
    std::string keyword(buf, std::strcspn(buf, "="));
    lowercase(keyword);
    logmsg(0, "Unknown keyword \"%s\" in %s configuration file ignored", keyword.c_str(),
           kind == CONFIG_USER ? "user" : "system");
    // The line above says "system" for every kind of file: say which.
    if (kind == CONFIG_MODEM && path != nullptr)
      logmsg(0, "readconfigfile: the unknown keyword \"%s\" is in the modem file %s", keyword.c_str(),
             path);
  }
  // Returns true in every case, including a read error, which ends the loop like end of file.
  return true;
}
