// Plug-in work run from Python: on threads of their own while the calling thread waits with the
// GIL released and lets Python's signal handlers run every 100 ms, so that Ctrl-C raises
// KeyboardInterrupt within a fraction of a second even while a service call stalls. Work that does
// not stop within the grace period is left to end on its threads, which own what they use; the
// interpreter's exit waits a bounded time for them (waitIdle).
//
// Thread-safe.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace orvex {
namespace python {

using Slice = std::chrono::milliseconds;

// Waits until `done(slice)` returns true. When a signal handler raises, calls `cancel`, waits up
// to the grace period for `done`, and raises that exception (pybind11::error_already_set).
void waitInterruptibly(const std::function<bool(Slice)>& done, const std::function<void()>& cancel);

// Counts the threads that may outlive the call that started them.
class BackgroundThreads {
 public:
  static void started();
  static void ended();
  // Waits up to `seconds` for every counted thread to end; true when none runs.
  static bool waitIdle(double seconds);
};

// Starts `body` on a counted, detached thread.
void startThread(std::function<void()> body);

// Runs `fn` on a thread of its own and returns its result or rethrows its exception. On Ctrl-C
// the call is abandoned (a lookup has no cancel flag) and KeyboardInterrupt raised.
template <typename T>
T callInBackground(std::function<T()> fn) {
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
  };
  auto state = std::make_shared<State>();
  startThread([state, fn = std::move(fn)] {
    std::optional<T> value;
    std::exception_ptr error;
    try {
      value.emplace(fn());
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->value = std::move(value);
    state->error = error;
    state->finished = true;
    state->done.notify_all();
  });
  waitInterruptibly(
      [&state](Slice slice) {
        std::unique_lock<std::mutex> lock(state->mutex);
        return state->done.wait_for(lock, slice, [&state] { return state->finished; });
      },
      [] {});
  if (state->error) std::rethrow_exception(state->error);
  return std::move(*state->value);
}

}  // namespace python
}  // namespace orvex
