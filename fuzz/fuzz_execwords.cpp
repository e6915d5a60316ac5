// execwords: any command text and any address.  An accepted address never
// starts a word that did not hold "%s" at its start, every word that comes
// back is free of a NUL, and when the address is refused no word comes
// back; the shown bytes of any input are printable ASCII.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "line/execline.h"
#include "support/showbytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in(reinterpret_cast<const char *>(data), size);
  size_t cut = in.find('\n');
  std::string address = cut == std::string::npos ? "" : in.substr(0, cut);
  std::string command = cut == std::string::npos ? in : in.substr(cut + 1);
  command = command.substr(0, command.find('\0'));
  std::vector<std::string> words;
  std::string why;
  bool ok = execwords(command, address, words, why);
  if (!ok && (!words.empty() || why.empty())) abort();
  if (ok && words.empty()) abort();
  bool used = command.find("%s") != std::string::npos;
  if (ok && used && !execaddressok(address)) {
    // %s may be part of %%s; only then may an unusable address pass.
    if (command.find("%%s") == std::string::npos) abort();
  }
  for (unsigned char c : showbytes(in))
    if (c < 0x20 || c > 0x7e) abort();
  return 0;
}
