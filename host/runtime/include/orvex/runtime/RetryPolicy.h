// One retry policy: whether a failure earns another attempt, apart from how long to wait before
// it (exponential back-off with jitter). Header-only, so that any layer can use it without
// importing a library. Time passes through a RetrySleeper, which tests replace to check back-off
// without waiting.
//
// RetryPolicy is immutable and may be shared between threads; a SystemSleeper is used by one
// thread at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>
#include <utility>

namespace orvex {

// What a failure means for another attempt.
enum class FailureKind {
  kRetryable,  // it may pass on another attempt: a time-out, a lost connection, a 5xx
  kRefused,    // the credentials were refused: no attempt will pass, and none should be made
  kFinal,      // the request itself is wrong: asking again gives the same answer
};

class RetrySleeper {
 public:
  virtual ~RetrySleeper() = default;
  // Waits `delay`; false when the wait was cut short and the caller should give up.
  virtual bool wait(std::chrono::milliseconds delay) = 0;
  // A number in [0, 1) that spreads the back-off of callers that failed together.
  virtual double jitter() = 0;
};

// Real time: sleeps in slices of at most 20 ms and stops early once `cancelled` says so.
class SystemSleeper final : public RetrySleeper {
 public:
  explicit SystemSleeper(std::function<bool()> cancelled = nullptr)
      : cancelled_(std::move(cancelled)) {}

  bool wait(std::chrono::milliseconds delay) override {
    const auto until = std::chrono::steady_clock::now() + delay;
    for (auto now = std::chrono::steady_clock::now(); now < until;
         now = std::chrono::steady_clock::now()) {
      if (cancelled_ && cancelled_()) return false;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          until - now, std::chrono::milliseconds(20)));
    }
    return !(cancelled_ && cancelled_());
  }

  double jitter() override {
    thread_local std::mt19937 random{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(random);
  }

 private:
  std::function<bool()> cancelled_;
};

class RetryPolicy {
 public:
  struct Backoff {
    std::chrono::milliseconds first{0};  // before the first retry; 0: retry at once
    std::chrono::milliseconds cap{0};    // the longest wait, before jitter
  };

  // `retries` further attempts after the first (0: none).
  RetryPolicy(int retries, Backoff backoff) : retries_(retries), backoff_(backoff) {}

  // Whether a failure of `kind`, the `failures`-th counted against the retries, earns another
  // attempt. A caller may count only the failures that made no progress.
  bool shouldRetry(FailureKind kind, int failures) const {
    return kind == FailureKind::kRetryable && retries_ > 0 && failures <= retries_;
  }

  // The wait before retry number `retry` (1 for the first): `first` doubled per retry up to
  // `cap`, times 0.5 + `jitter` (jitter in [0, 1)).
  std::chrono::milliseconds delay(int retry, double jitter) const {
    const int64_t first = backoff_.first.count();
    const int64_t base =
        std::min<int64_t>(backoff_.cap.count(), first << std::min(std::max(retry, 1) - 1, 20));
    return std::chrono::milliseconds(
        static_cast<int64_t>(static_cast<double>(base) * (0.5 + std::clamp(jitter, 0.0, 1.0))));
  }

  // shouldRetry, then the wait through `sleeper`: true when another attempt is due now.
  bool retryAfter(FailureKind kind, int failures, RetrySleeper& sleeper) const {
    if (!shouldRetry(kind, failures)) return false;
    if (backoff_.first.count() <= 0) return true;
    return sleeper.wait(delay(failures, sleeper.jitter()));
  }

 private:
  int retries_;
  Backoff backoff_;
};

}  // namespace orvex
