// Configuration lines and files: configline and readconfigfile over the
// settings table and over a table with list rows, and splitfields on its
// own.  The first byte chooses the target; the rest is the text.  Lists
// of more than 49 fields end the program on purpose, so such inputs are
// counted first and skipped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/config.h"
#include "support/logging.h"

namespace {
struct FuzzVars {
  ConfigList list, clist;
  OptText text, word;
  int16_t number = 0;
  int16_t flags[4] = {};
} vars;

const ConfigRow rows[] = {
    {"list", &vars.list, CF_LIST | B_UUCICO},
    {"clist", &vars.clist, CF_CLIST | B_UUCICO},
    {"text", &vars.text, B_UUCICO},
    {"word", &vars.word, CF_TOKEN | CF_GLOBAL | B_UUCICO},
    {"number", &vars.number, CF_INTEGER, 3},
    {"options", OptionFlags{vars.flags, 4}, CF_OPTIONS | B_UUCICO},
    {"other", &vars.text, CF_TOKEN | 0x0100},
};
const OptionRow optionrows[] = {{"direct", 0, false}, {"fixedspeed", 3, false}, {"sys", 1, true}};
const OptionTable options{optionrows, 3};
KeywordTable table(rows);

void setup() {
  static FILE *sink = std::fopen("/dev/null", "w");
  logstate.stream = sink;
  logstate.debuglevel = 1;
  std::freopen("/dev/null", "w", stdout);  // option complaints
}

// Would the value of this keyword=value text give more than 49 fields?
bool toomany(const std::string &line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  std::string value = line.substr(eq + 1);
  for (char &c : value)
    if (c == ':') c = ' ';
  char *fields[1];
  return splitfields(&value[0], fields, 0) > CONFIG_LIST_MAX;
}

// The same for every line readconfigfile would hand on: lines cut at line
// ends and into parts of CONFIG_LINE_MAX characters, each ending at its
// first NUL.
bool toomanyinfile(const std::string &raw) {
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    end = end == std::string::npos ? raw.size() : end + 1;
    for (size_t part = start; part < end; part += CONFIG_LINE_MAX) {
      std::string piece = raw.substr(part, std::min(end - part, size_t(CONFIG_LINE_MAX)));
      if (toomany(piece.c_str())) return true;
    }
    start = end;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (setup(), true);
  (void)ready;
  if (size < 1) return 0;
  int mode = data[0] % 4;
  std::string raw(reinterpret_cast<const char *>(data + 1), size - 1);
  std::string text = raw.c_str();  // a line handed on ends at its first NUL
  if (mode == 0) {  // splitfields: fields stay inside the text
    std::string copy = text;
    char *fields[8];
    int n = splitfields(&copy[0], fields, 8);
    for (int i = 0; i < n && i < 8; ++i)
      if (fields[i] < &copy[0] || fields[i] > &copy[0] + copy.size()) std::abort();
    return 0;
  }
  if (mode == 3 ? toomanyinfile(raw) : toomany(text)) return 0;
  if (mode == 1) {
    configline(text.c_str(), data[0] & 4 ? CONFIG_SYSTEM : CONFIG_USER, B_UUCICO, table, &options);
  } else if (mode == 2) {
    configline(text.c_str(), CONFIG_SYSTEM, B_UUCICO, configtable, &configoptions);
  } else {
    FILE *f = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r");
    if (f == nullptr) return 0;
    readconfigfile(f, data[0] & 4 ? CONFIG_MODEM : CONFIG_USER, B_UUCICO,
                   data[0] & 8 ? configtable : table, data[0] & 8 ? &configoptions : &options);
    std::fclose(f);
  }
  if (data[0] & 16) {
    resetkeywords(table);
    resetkeywords(configtable);
  }
  return 0;
}
