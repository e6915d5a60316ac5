// The envelope sender rmail hands to the mail system, from the From lines
// a message arrives with.
#include <gtest/gtest.h>

#include <string>

#include "exec/fromline.h"

namespace {

// skip counts the bytes of the leading From lines, line ends included. In the first row, "From
// alice Wed Jan  8 12:43:35 2025 remote from gw\n" has 50 characters plus the newline, giving 51.
// With "remote from" the hosts chain from the first line down (h3!h2!h1!alice). Without it, a bang
// path or an address with @ stays as it is, and a plain name gets @ and the neighbour.
// MAILER-DAEMON in either case yields the null sender.
TEST(FromLine, ReturnPathRules) {
  const struct {
    const char *what;
    std::string head, machine, user;
    bool ok;
    std::string sender;
    // The CR row expects 52 rather than 51, so a CR before the LF counts as part of the From line.
    size_t skip;  // bytes of From lines
  } cases[] = {
      {"the example", "From alice Wed Jan  8 12:43:35 2025 remote from gw\nSubject: x\n", "gw", "uucp", true,
       "gw!alice", 51},
      {"hosts from the first line down", "From alice Wed Jan  8 12:43:35 2025 remote from h3\n"
       ">From alice Wed Jan  8 12:40:00 2025 remote from h2\n>From alice Wed Jan  8 12:30:00 2025 remote from h1\n\nbody\n",
       "h3", "uucp", true, "h3!h2!h1!alice", 155},
      {"address with @ as it is", "From alice@example.org Wed Jan  8 12:43:35 2025 remote from gw\n\n", "gw", "u",
       true, "alice@example.org", 63},
      {"no remote from, bang path as it is", "From gw!alice Wed Jan  8 12:43:35 2025\n\n", "lan", "u", true,
       "gw!alice", 39},
      {"no remote from, plain name at the neighbour", "From alice Wed Jan  8 12:43:35 2025\n\n", "gw", "u", true,
       "alice@gw", 36},
      {"CR before LF", "From alice Wed Jan  8 12:43:35 2025 remote from gw\r\nX: y\r\n", "gw", "u", true,
       "gw!alice", 52},
      {"no From line: the job's user at its machine", "Subject: x\n\nbody\n", "gw", "news", true, "news@gw", 0},
      {"no From line and nothing to stand for it", "Subject: x\n\nbody\n", "", "", false, "", 0},
      {"MAILER-DAEMON is the null sender", "From MAILER-DAEMON Wed Jan  8 12:43:35 2025 remote from gw\n\n", "gw",
       "u", true, "", 59},
      {"mailer-daemon with @", "From mailer-daemon@gw.example Wed Jan  8 12:43:35 2025\n\n", "gw", "u", true, "",
       55},
      {">From only after a From line", ">From alice Wed Jan  8 12:43:35 2025\n\n", "gw", "u", true, "u@gw", 0},
      {"a From line later is text", "Subject: x\nFrom alice Wed Jan  8 12:43:35 2025\n", "gw", "u", true, "u@gw", 0},
      {"unfinished line is text", "From alice Wed Jan  8", "gw", "u", true, "u@gw", 0},
  };
  // Without any From line the sender is the job's user at its machine. It fails only when both are
  // empty. A >From with no From before it, a From after other text, or a line without its end is
  // body text and skips nothing.
  for (const auto &c : cases) {
    FromResult r = returnpath(c.head, c.machine, c.user);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    EXPECT_EQ(r.sender, c.sender) << c.what;
    EXPECT_EQ(r.skip, c.skip) << c.what;
  }
}

}  // namespace
