// The check of one login attempt: an unknown user id, a user with a plain
// password and a user with a hashed one must cost the same, so that the
// time of the answer does not tell which ids exist.  Bound: each kind
// within a factor of 1.5 of the hashed user's time.
#include <crypt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "call/login.h"
#include "support/settings.h"
#include "support/usertabl.h"

namespace {
// The mean time of one check over `rounds` checks, in milliseconds.
double meanms(const UserEntry *user, const char *answer, int rounds) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; i++) (void)checkpassword(user, answer);
  std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - start;
  return d.count() / rounds;
}
}  // namespace

int main() {
  char tmpl[] = "/tmp/bench_login_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string dir = tmpl;
  struct crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char *hash = crypt_r("secret", "$6$benchsalt$", &data);
  std::ofstream(dir + "/passwd") << "Uhashed:" << hash << ":10::Hashed:/tmp:uucp\n"
                                 << "Uplain:secret:11::Plain:/tmp:uucp\n";
  resetsettings();
  settings.confdir = dir;
  settings.pubdir = dir;
  settings.mailbox = "postmaster";
  settings.name = "Post Master";
  settings.home = dir;
  const UserEntry *hashed = checkuser("Uhashed");
  const UserEntry *plain = checkuser("Uplain");
  const int rounds = 200;
  meanms(hashed, "warm", 10);
  double h = meanms(hashed, "wrong", rounds);
  double p = meanms(plain, "wrong", rounds);
  double u = meanms(nullptr, "wrong", rounds);
  bool ok = p > h / 1.5 && p < h * 1.5 && u > h / 1.5 && u < h * 1.5;
  std::printf("login check, hashed user:  %.3f ms\n", h);
  std::printf("login check, plain user:   %.3f ms (x%.2f, bound x0.67..x1.5)\n", p, p / h);
  std::printf("login check, unknown id:   %.3f ms (x%.2f, bound x0.67..x1.5) %s\n", u, u / h,
              ok ? "ok" : "OVER BOUND");
  std::system(("rm -rf " + dir).c_str());
  return ok ? 0 : 1;
}
