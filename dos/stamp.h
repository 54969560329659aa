// The DOS date and time stamp of directory entries and volume labels, with
// one rule for a clock outside what a stamp can hold.
#pragma once

namespace dos {

// A packed DOS date and time.
struct Stamp {
  unsigned date = 0;  // (year - 1980) << 9 | month << 5 | day
  unsigned time = 0;  // hour << 11 | minute << 5 | second / 2
};
// The stamp of a local date and time. A year before 1980 gives 1 January
// 1980, 00:00:00, the earliest stamp; a year after 2107 gives the same day
// and time in 2107.
Stamp pack_stamp(int year, int month, int day, int hour, int minute, int second);
// The stamp of the DOS clock now (dos::getdate and dos::gettime).
Stamp stamp_now();

}  // namespace dos
