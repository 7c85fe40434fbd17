// Millisecond time points and their texts; the time-prefix switch of log lines.
#include "orvex/runtime/Timestamp.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "CivilTime.h"

namespace orvex {
namespace {

// The flag shares no other data, so relaxed loads and stores suffice; time prefixes start
// disabled.
std::atomic<bool> gTimeEnabled{false};

}  // namespace

// The clock reading is always UTC milliseconds since 1970; `zone` is only stored and used when
// formatting.
Timestamp Timestamp::now(int32_t zone) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return Timestamp(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), zone);
}

Timestamp::Timestamp(int64_t utcMs, int32_t zone) : utcMs_(utcMs), zone_(zone) {}

std::string Timestamp::toLocalString(char separator) const {
  // Floor division keeps the millisecond part in 0..999 for times before 1970.
  int64_t seconds = utcMs_ / 1000;
  // For -1500 ms: seconds -1 and millis -500 become millis 500 and seconds -2, i.e. 23:59:58.500
  // of the day before 1970.
  int64_t millis = utcMs_ % 1000;
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  // The offset is added before the civil split, so a local time can fall on another date than UTC.
  if (zone_ != KvTimeZoneUtc) seconds += localOffsetSeconds(seconds);
  const CivilTime t = civilFromSeconds(seconds);
  char text[64];
  int n = std::snprintf(text, sizeof(text), "%04d-%02d-%02d%c%02d:%02d:%02d.%03d",
                        static_cast<int>(t.year), t.month, t.day, separator, t.hour, t.minute,
                        t.second, static_cast<int>(millis));
  // A failed format gives an empty string rather than text from the buffer.
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

std::string Timestamp::toDateTimeString() const { return toLocalString(' '); }

bool isTimeEnabled() { return gTimeEnabled.load(std::memory_order_relaxed); }

void setTimeEnabled(bool enabled) { gTimeEnabled.store(enabled, std::memory_order_relaxed); }

}  // namespace orvex
