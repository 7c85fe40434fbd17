// Calendar fields of a second count, by date arithmetic of our own on the proleptic Gregorian
// calendar: the C runtimes differ before 1970 (Windows' refuses such times), ours does not.
// Pure functions apart from the process's time zone, which localOffsetSeconds reads; thread-safe.
#pragma once

#include <cstdint>

namespace orvex {

struct CivilTime {
  int64_t year;
  int month;    // 1..12
  int day;      // 1..31
  int hour;     // 0..23
  int minute;   // 0..59
  int second;   // 0..59
  int weekday;  // 0 = Sunday
};

// The calendar fields of `seconds` since 1970-01-01 00:00:00, read as they stand (no zone).
CivilTime civilFromSeconds(int64_t seconds);

// Days from 1970-01-01 to the given date; negative before it.
int64_t daysFromCivil(int64_t year, int month, int day);

// How far the process's local time zone is ahead of UTC at `utcSeconds`. Where the C runtime
// cannot tell (Windows, before 1970), the zone's offset on 1970-01-02 stands in.
int64_t localOffsetSeconds(int64_t utcSeconds);

}  // namespace orvex
