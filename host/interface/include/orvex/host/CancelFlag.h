// Access to the cancel flag of IHistoryApi::reqData, a plain bool owned by the host: the host sets
// it from one thread while the plug-in reads it on another, so both sides go through these two
// functions. Thread-safe.
#pragma once

#include <atomic>

namespace orvex {

namespace cancelflag {

// The flag is accessed as a std::atomic<bool> laid over the host's bool. That is sound only where
// the two share size, alignment and representation and the atomic needs no lock, as on GCC, Clang
// and MSVC for x86 and x64; elsewhere this header refuses to compile rather than race.
static_assert(sizeof(std::atomic<bool>) == sizeof(bool) &&
                  alignof(std::atomic<bool>) == alignof(bool) &&
                  std::atomic<bool>::is_always_lock_free,
              "the cancel flag needs a lock-free std::atomic<bool> with bool's layout");

inline const std::atomic<bool>& asAtomic(const bool& flag) {
  return reinterpret_cast<const std::atomic<bool>&>(flag);
}
inline std::atomic<bool>& asAtomic(bool& flag) {
  return reinterpret_cast<std::atomic<bool>&>(flag);
}

}  // namespace cancelflag

// The flag as last set by any thread.
inline bool readCancelFlag(const bool& cancel) {
  return cancelflag::asAtomic(cancel).load(std::memory_order_acquire);
}
inline void setCancelFlag(bool& cancel, bool value) {
  cancelflag::asAtomic(cancel).store(value, std::memory_order_release);
}

}  // namespace orvex
