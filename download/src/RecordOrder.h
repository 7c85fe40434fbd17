// The one order of records at a time that every walk and file agrees on: value (by its bits, so
// that equal values compare equal and NaNs have a place), then data. Stateless.
#pragma once

#include <cstdint>
#include <cstring>
#include <tuple>

#include "orvex/host/Records.h"

namespace orvex {
namespace download {

inline uint64_t valueBits(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Records of one time: by value bits, then data.
inline bool beforeAtOneTime(const TopicBody& a, const TopicBody& b) {
  return std::forward_as_tuple(valueBits(a.value), a.data) <
         std::forward_as_tuple(valueBits(b.value), b.data);
}

// Records of any time: by time, then as beforeAtOneTime.
inline bool before(const TopicBody& a, const TopicBody& b) {
  return a.time != b.time ? a.time < b.time : beforeAtOneTime(a, b);
}

}  // namespace download
}  // namespace orvex
