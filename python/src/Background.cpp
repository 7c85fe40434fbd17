/*
 * Waits for plug-in work with the GIL released in short slices, and checks Python's signal
 * handlers between slices with the GIL held. It also counts detached threads under one mutex, so
 * that the interpreter's exit can wait for them to end.
 */
#include "Background.h"

namespace py = pybind11;

namespace orvex {
namespace python {
namespace {

// Each call of `done` waits at most this long, so a raised signal is seen within about 100 ms.
constexpr Slice kSignalCheck{100};
// How long interrupted work may take to stop before it is left to end on its own.
constexpr Slice kGrace{500};

std::mutex gThreadsMutex;
std::condition_variable gThreadsIdle;
int gThreads = 0;

}  // namespace

void waitInterruptibly(const std::function<bool(Slice)>& done,
                       const std::function<void()>& cancel) {
  for (;;) {
    bool finished = false;
    {
      py::gil_scoped_release unlocked;
      finished = done(kSignalCheck);
    }
    if (finished) return;
    // Signal handlers only run here, with the GIL held; a nonzero result means one of them raised.
    if (PyErr_CheckSignals() != 0) {
      py::error_already_set raised;  // takes the pending exception
      cancel();
      {
        py::gil_scoped_release unlocked;
        // Its answer is ignored: the exception is raised whether or not the work stopped in time.
        done(kGrace);
      }
      throw raised;
    }
  }
}

void BackgroundThreads::started() {
  std::lock_guard<std::mutex> lock(gThreadsMutex);
  ++gThreads;
}

void BackgroundThreads::ended() {
  std::lock_guard<std::mutex> lock(gThreadsMutex);
  if (--gThreads == 0) gThreadsIdle.notify_all();
}

bool BackgroundThreads::waitIdle(double seconds) {
  std::unique_lock<std::mutex> lock(gThreadsMutex);
  return gThreadsIdle.wait_for(lock, std::chrono::duration<double>(seconds),
                               [] { return gThreads == 0; });
}

void startThread(std::function<void()> body) {
  // Counted before the thread exists, so waitIdle cannot report idle while it starts; the catch
  // undoes the count if creating the thread throws.
  BackgroundThreads::started();
  try {
    std::thread([body = std::move(body)] {
      body();
      BackgroundThreads::ended();
    }).detach();
  } catch (...) {
    BackgroundThreads::ended();
    throw;
  }
}

}  // namespace python
}  // namespace orvex
