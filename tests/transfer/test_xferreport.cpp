// The lines of the transfer log, against texts written out by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "transfer/xferreport.h"

namespace {
// 2026-12-13 10:17:04 UTC.
constexpr long long WHEN = 1797157024LL;

struct UtcZone {
  std::string saved;
  bool had = false;
  UtcZone() {
    const char *tz = getenv("TZ");
    had = tz != nullptr;
    if (had) saved = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    if (had) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
};

TransferLine line(bool sending, const char *job, const char *user, const char *outcome, uint64_t bytes,
                  int64_t ms, const char *from, const char *to) {
  TransferLine l;
  l.when = WHEN;
  l.neighbour = "beta";
  l.sending = sending;
  l.job = job;
  l.user = user;
  l.outcome = outcome;
  l.bytes = bytes;
  l.millis = ms;
  l.from = from;
  l.to = to;
  return l;
}
}  // namespace

TEST(TransferLog, LinesByHand) {
  UtcZone utc;
  struct Case {
    TransferLine in;
    const char *want;
  } cases[] = {
      {line(true, "C.betaN0001", "alice", "sent", 12345, 1250, "/home/alice/report.txt", "~/in/report.txt"),
       "2026-12-13 10:17:04 beta -> C.betaN0001 alice sent 12345 bytes 1.25 s 9876 B/s "
       "/home/alice/report.txt ~/in/report.txt\n"},
      // The neighbour's file: no job of ours to name.
      {line(false, "", "bob", "received", 3000, 1000, "/home/bob/notes", "/var/spool/uucppublic/in/notes"),
       "2026-12-13 10:17:04 beta <- - bob received 3000 bytes 1.00 s 3000 B/s /home/bob/notes "
       "/var/spool/uucppublic/in/notes\n"},
      // Refused before the data: nothing moved, no rate to divide.
      {line(true, "C.betaA0002", "alice", "refused-SN2", 0, 3, "/etc/motd", "~/x"),
       "2026-12-13 10:17:04 beta -> C.betaA0002 alice refused-SN2 0 bytes 0.00 s 0 B/s /etc/motd ~/x\n"},
      // Refused after the data, and cut mid-file: the bytes that moved.
      {line(false, "C.betaN0003", "alice", "refused-CN", 700000, 65432, "/pub/big", "/home/alice/big"),
       "2026-12-13 10:17:04 beta <- C.betaN0003 alice refused-CN 700000 bytes 65.43 s 10698 B/s /pub/big "
       "/home/alice/big\n"},
      {line(true, "C.betaN0004", "alice", "cut", 40960, 0, "/home/alice/big.bin", "~/big.bin"),
       "2026-12-13 10:17:04 beta -> C.betaN0004 alice cut 40960 bytes 0.00 s 40960000 B/s /home/alice/big.bin "
       "~/big.bin\n"},
      // Texts from the neighbour: every field stays one word on one line.
      {line(false, "", "e vil\n", "received", 1, 1000, "/a b", "/in/\x1b]0;x\a"),
       "2026-12-13 10:17:04 beta <- - e\\x20vil\\x0a received 1 bytes 1.00 s 1 B/s /a\\x20b "
       "/in/\\x1b]0;x\\x07\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(transferline(c.in), c.want);
}
