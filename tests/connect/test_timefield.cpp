// The options of the call-time field.
#include <gtest/gtest.h>

#include "connect/timefield.h"

TEST(TimeField, OptionsAfterTheWindow) {
  // Each row gives the raw field, then the window, the two retry bounds in seconds, the poll flag
  // and the unknown text expected back. An empty unknown means every option was recognised.
  struct Case { const char *field, *window; int64_t first, longest; bool poll; const char *unknown; };
  // Without a usable retry option the bounds stay at 300 and 7200 seconds. retry=N takes minutes
  // and sets both bounds (10 gives 600 and 600), while retry=A-B sets them apart (2-30 gives 120
  // and 1800). A refused option keeps the defaults and is reported as written. In "Any;Poll;fast"
  // only "Poll", the first, is expected, so option names are case-sensitive. Empty segments
  // between semicolons are skipped.
  const Case cases[] = {
      {"Any", "Any", 300, 7200, false, ""},
      {"Wk0800-1700;poll", "Wk0800-1700", 300, 7200, true, ""},
      {"Any;retry=10", "Any", 600, 600, false, ""},
      {"Any;retry=2-30;poll", "Any", 120, 1800, true, ""},
      {"Sa,Su;retry=0", "Sa,Su", 0, 0, false, ""},
      {"Any;;poll;", "Any", 300, 7200, true, ""},
      {"Any;retry=30-2", "Any", 300, 7200, false, "retry=30-2"},   // longest below first
      {"Any;retry=x", "Any", 300, 7200, false, "retry=x"},
      {"Any;retry=99999", "Any", 300, 7200, false, "retry=99999"},  // beyond 10 days
      {"Any;Poll;fast", "Any", 300, 7200, false, "Poll"},
      {"Never;poll", "Never", 300, 7200, true, ""},
      {"", "", 300, 7200, false, ""},
  };
  for (const Case &c : cases) {
    // Streaming c.field after each check names the failing row.
    TimeField t = parsetimefield(c.field);
    EXPECT_EQ(t.window, c.window) << c.field;
    EXPECT_EQ(t.retry.first, c.first) << c.field;
    EXPECT_EQ(t.retry.longest, c.longest) << c.field;
    EXPECT_EQ(t.poll, c.poll) << c.field;
    EXPECT_EQ(t.unknown, c.unknown) << c.field;
  }
}
