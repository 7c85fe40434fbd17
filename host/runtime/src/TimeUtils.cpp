// HTTP date texts, built by hand so that neither the locale nor the process's time zone leaks in.
#include "orvex/runtime/TimeUtils.h"

#include <cstdio>

#include "CivilTime.h"

namespace orvex {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Whole seconds, rounding toward negative infinity so that times before 1970 keep their second.
int64_t floorSeconds(int64_t ms) {
  int64_t seconds = ms / 1000;
  if (ms % 1000 < 0) --seconds;
  return seconds;
}

}  // namespace

std::string TimeUtils::rfc1123DateTime(int64_t utcMs) {
  const CivilTime t = civilFromSeconds(floorSeconds(utcMs));
  char text[64];
  int n = std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.weekday],
                        t.day, kMonths[t.month - 1], static_cast<int>(t.year), t.hour, t.minute,
                        t.second);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

}  // namespace orvex
