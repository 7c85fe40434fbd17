// Days to dates and back after H. Hinnant's "chrono-Compatible Low-Level Date Algorithms": eras of
// 400 years starting on 1 March, so that the leap day ends a year.
#include "CivilTime.h"

#include <ctime>

namespace orvex {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDaysPerEra = 146097;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// The process's local calendar fields at `utc`, or false where the C runtime refuses the time.
bool localParts(time_t utc, struct tm& parts) {
#ifdef _WIN32
  return localtime_s(&parts, &utc) == 0;
#else
  return localtime_r(&utc, &parts) != nullptr;
#endif
}

}  // namespace

int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = floorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;                                          // 0..399
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;  // 0..365
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * kDaysPerEra + dayOfEra - 719468;
}

CivilTime civilFromSeconds(int64_t seconds) {
  const int64_t days = floorDiv(seconds, kSecondsPerDay);
  const int64_t secondOfDay = floorMod(seconds, kSecondsPerDay);
  const int64_t shifted = days + 719468;  // days since 0000-03-01
  const int64_t era = floorDiv(shifted, kDaysPerEra);
  const int64_t dayOfEra = shifted - era * kDaysPerEra;  // 0..146096
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // 0..399
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // 0..11, from March
  CivilTime civil{};
  civil.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  civil.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  civil.year = yearOfEra + era * 400 + (civil.month <= 2);
  civil.hour = static_cast<int>(secondOfDay / 3600);
  civil.minute = static_cast<int>(secondOfDay / 60 % 60);
  civil.second = static_cast<int>(secondOfDay % 60);
  civil.weekday = static_cast<int>(floorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  return civil;
}

int64_t localOffsetSeconds(int64_t utcSeconds) {
  struct tm parts {};
  time_t at = static_cast<time_t>(utcSeconds);
  if (!localParts(at, parts)) {
    at = static_cast<time_t>(kSecondsPerDay);
    if (!localParts(at, parts)) return 0;
  }
  const int64_t local =
      daysFromCivil(parts.tm_year + 1900LL, parts.tm_mon + 1, parts.tm_mday) * kSecondsPerDay +
      parts.tm_hour * 3600LL + parts.tm_min * 60LL + parts.tm_sec;
  return local - static_cast<int64_t>(at);
}

}  // namespace orvex
