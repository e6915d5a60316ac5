#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/getopt.h"

namespace {
// Scan a whole command line; each result is "letter", "letter=value" or
// "?" and the scan ends with "end@N", N being optind.
std::string scan(std::vector<std::string> args, const char *opts, std::string *err = nullptr) {
  args.insert(args.begin(), "prog");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  velk::resetgetopt();
  testing::internal::CaptureStderr();
  std::string out;
  int c;
  while ((c = velk::getopt(static_cast<int>(args.size()), argv.data(), opts)) != -1) {
    out += static_cast<char>(c);
    if (c != '?' && velk::getoptstate.optarg) out += std::string("=") + velk::getoptstate.optarg;
    out += " ";
  }
  std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  return out + "end@" + std::to_string(velk::getoptstate.optind);
}
}  // namespace

TEST(Getopt, Table) {
  struct Case {
    std::vector<std::string> args;
    const char *opts;
    const char *result;
    const char *err;
  } cases[] = {
      {{}, "r:s:", "end@1", ""},
      {{"-rs", "x"}, "r:s:", "r=s end@2", ""},            // value glued to the letter
      {{"-r", "1", "-s", "all"}, "r:s:", "r=1 s=all end@5", ""},
      {{"-nx5", "rest"}, "nx:", "n x=5 end@2", ""},        // grouped letters
      {{"-n", "-", "-x"}, "nx:", "n end@2", ""},           // "-" alone is an argument
      {{"-n", "--", "-x"}, "nx:", "n end@3", ""},          // "--" is skipped
      {{"word", "-n"}, "n", "end@1", ""},
      {{"-q", "-n"}, "n", "? n end@3", "prog: illegal option -- q\n"},
      {{"-qn"}, "n", "? n end@2", "prog: illegal option -- q\n"},
      {{"-:"}, "a:", "? end@2", "prog: illegal option -- :\n"},
      {{"-s"}, "s:", "? end@2", "prog: option requires an argument -- s\n"},
      {{"-?"}, "n?", "? end@2", ""},                       // "?" may be an option itself
      {{"-x", "-n"}, "x:n", "x=-n end@3", ""},             // a value may look like an option
  };
  for (const Case &c : cases) {
    std::string err;
    EXPECT_EQ(scan(c.args, c.opts, &err), c.result) << c.args.size() << " " << c.opts;
    EXPECT_EQ(err, c.err) << c.result;
  }
}
