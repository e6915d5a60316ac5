// execwords: any command text and any address.  An address that is put in
// for %s is one that execaddressok accepts; an address that is not put in
// changes nothing; a refusal gives a reason and no words; the shown bytes
// of any input are printable ASCII.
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
  // Whether %s is put in at all: the same command with two addresses
  // gives different words exactly when it is.
  std::vector<std::string> probe, other;
  std::string probewhy;
  bool probeok = execwords(command, "probe.one", probe, probewhy);
  execwords(command, "probe.two", other, probewhy);
  bool used = probe != other;
  if (ok != probeok && !used) abort();  // an unused address changes nothing
  if (ok && used && !execaddressok(address)) abort();
  if (ok && !used && words != probe) abort();
  for (unsigned char c : showbytes(in))
    if (c < 0x20 || c > 0x7e) abort();
  return 0;
}
