// DOS stamps at and beyond the clock's limits, and the stamp of a pinned
// clock.
#include "dos/stamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Stamp, StampsWithOneClampingRule) {
  struct Case {
    int year, month, day, hour, minute, second;
    unsigned date, time;
  } cases[] = {
      {2000, 1, 1, 0, 0, 0, (20u << 9) | (1 << 5) | 1, 0},
      {2000, 1, 1, 12, 30, 5, (20u << 9) | (1 << 5) | 1, (12u << 11) | (30 << 5) | 2},
      {1980, 1, 1, 0, 0, 0, (1 << 5) | 1, 0},
      {2107, 12, 31, 23, 59, 59, (127u << 9) | (12 << 5) | 31, (23u << 11) | (59 << 5) | 29},
      // Before 1980: the earliest stamp, whatever the day and time.
      {1979, 12, 31, 23, 59, 59, (1 << 5) | 1, 0},
      {1970, 6, 15, 8, 0, 0, (1 << 5) | 1, 0},
      // After 2107: the same day and time in 2107.
      {2108, 3, 4, 5, 6, 8, (127u << 9) | (3 << 5) | 4, (5u << 11) | (6 << 5) | 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    dos::Stamp s = dos::pack_stamp(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(s.date, c.date);
    EXPECT_EQ(s.time, c.time);
  }
  setenv("SOURCE_DATE_EPOCH", "946729805", 1);  // 2000-01-01 12:30:05 UTC, a pinned clock
  dos::Stamp now = dos::stamp_now();
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(now.date, (20u << 9) | (1 << 5) | 1);
  EXPECT_EQ(now.time, (12u << 11) | (30 << 5) | 2);
}

}  // namespace
