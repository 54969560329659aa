// The DOS date and time stamp.
#include "dos/stamp.h"

#include "dos/dos.h"

namespace dos {

Stamp pack_stamp(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return Stamp{(1 << 5) | 1, 0};
  // The offset 2107 - 1980 = 127 is the most that seven bits hold, keeping the date within 16
  // bits.
  if (year > 2107) year = 2107;
  Stamp s;
  s.date = unsigned(((year - 1980) << 9) | (month << 5) | day);
  // Halving fits the seconds into five bits and drops an odd one: 59 is stored as 29.
  s.time = unsigned((hour << 11) | (minute << 5) | (second / 2));
  return s;
}

Stamp stamp_now() {
  DosDate d{};
  DosTime t{};
  getdate(d);
  gettime(t);
  return pack_stamp(d.year, d.month, d.day, t.hour, t.minute, t.second);
}

}  // namespace dos
