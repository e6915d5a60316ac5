// The directory word of a request's work line: written by uuqueue, taken
// off by the sender before the command goes.
#include <gtest/gtest.h>

#include <string>

#include "security/reqdir.h"

TEST(RequestDir, WordIsTakenOffTheLineAndRead) {
  EXPECT_EQ(requestdirword(2049, 131074, 65534), " dir=2049:131074:65534");
  struct Case {
    const char *line;
    bool ok;
    const char *rest;  // the line afterwards
    bool present;
    unsigned long dev, ino, uid;
  } cases[] = {
      {"R /pub/f /home/u/in/ u - dir=2049:131074:65534", true, "R /pub/f /home/u/in/ u -", true, 2049, 131074, 65534},
      {"R /pub/f /home/u/in/ u -d\tdir=1:2:0  ", true, "R /pub/f /home/u/in/ u -d", true, 1, 2, 0},
      // Lines of old: nothing to take off.
      {"R /pub/f /home/u/in/ u -", true, "R /pub/f /home/u/in/ u -", false, 0, 0, 0},
      {"R /pub/f /tmp/dir=1:2:3 u -", true, "R /pub/f /tmp/dir=1:2:3 u -", false, 0, 0, 0},
      {"dir=1:2:3", true, "dir=1:2:3", false, 0, 0, 0},
      // A word that cannot be read leaves the line whole.
      {"R /pub/f /x u - dir=1:2", false, "R /pub/f /x u - dir=1:2", false, 0, 0, 0},
      {"R /pub/f /x u - dir=1:2:3:4", false, "R /pub/f /x u - dir=1:2:3:4", false, 0, 0, 0},
      {"R /pub/f /x u - dir=1:2:x", false, "R /pub/f /x u - dir=1:2:x", false, 0, 0, 0},
      {"R /pub/f /x u - dir=-1:2:3", false, "R /pub/f /x u - dir=-1:2:3", false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    char line[256];
    snprintf(line, sizeof line, "%s", c.line);
    RequestDir d;
    EXPECT_EQ(striprequestdir(line, &d), c.ok);
    EXPECT_STREQ(line, c.rest);
    EXPECT_EQ(d.present, c.present);
    if (!c.present) continue;
    EXPECT_EQ(d.dev, static_cast<dev_t>(c.dev));
    EXPECT_EQ(d.ino, static_cast<ino_t>(c.ino));
    EXPECT_EQ(d.uid, static_cast<uid_t>(c.uid));
  }
}
