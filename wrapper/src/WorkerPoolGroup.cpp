#include "wrapper/src/WorkerPoolGroup.h"

#include <log4cxx/logger.h>

#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "ExceptionBarrier.h"
#include "common/Log.h"
#include "orvex/runtime/Md5Utils.h"
#include "wrapper/src/WindowsApi.h"

namespace marketdata {

namespace {

log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(orvex::kLoggerName);

// The group whose job runs on this thread, if any.
thread_local const WorkerPoolGroup* tRunningGroup = nullptr;

// Marks the calling thread as running a job of `group` for the scope's lifetime.
class RunningScope {
 public:
  explicit RunningScope(const WorkerPoolGroup* group) : outer_(tRunningGroup) {
    tRunningGroup = group;
  }
  ~RunningScope() { tRunningGroup = outer_; }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  const WorkerPoolGroup* outer_;
};

// |hash| as an unsigned value, so that the most negative hash has a magnitude too.
uint64_t magnitude(int64_t hash) {
  const uint64_t bits = static_cast<uint64_t>(hash);
  return hash < 0 ? (0 - bits) : bits;
}

}  // namespace

WorkerPoolGroup::WorkerPoolGroup(int32_t count) : poolCount(count) {
  if (count > 0) pools.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    pools.emplace_back(orvex::ThreadPoolBase::create());
  }
}

WorkerPoolGroup::~WorkerPoolGroup() {
  stopAll();
  for (auto& pool : pools) pool.reset();  // index order
  pools.clear();
}

void WorkerPoolGroup::startAll(const orvex::ThreadPoolParam& param) const {
  for (const auto& pool : pools) {
    pool->setParam(param);
    pool->start();  // a pool that did not start refuses its deliveries, each logged
  }
}

orvex::ResultStatus WorkerPoolGroup::dispatch(
    const std::string& key, const std::shared_ptr<orvex::IQuoteTask>& task) const {
  if (poolCount <= 0 || pools.empty() || !task) {
    return orvex::ResultStatus(orvex::INVALID_PARAM, "no pool or no task");
  }
  const uint64_t index = magnitude(orvex::Md5Utils::hash(key)) % static_cast<uint64_t>(poolCount);
  orvex::ThreadPoolBase* pool = pools[static_cast<size_t>(index)].get();
  // Only the address is kept: a job of the group runs while the group lives (stopAll, which
  // comes before the group is freed, waits for the jobs).
  std::function<void()> job = [task, this]() {
    RunningScope running(this);
    // What the host's callback throws stays here: it would end the host's pool thread.
    ExceptionBarrier::run("delivery", [&task] {
      task->run();
      return orvex::ResultStatus();
    });
  };
  return pool->submit(std::move(job));
}

void WorkerPoolGroup::stopAll() const {
  for (const auto& pool : pools) {
    if (pool) pool->stop();
  }
}

bool WorkerPoolGroup::onPoolThread() { return tRunningGroup != nullptr; }

RetiredGroups::~RetiredGroups() { joinAll(); }

void RetiredGroups::retire(std::shared_ptr<const WorkerPoolGroup> group) {
  if (!group) return;
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    threads_.emplace_back([group]() mutable {
      group->stopAll();
      group.reset();
    });
  } catch (const std::exception& e) {
    // Without a thread the group cannot be stopped safely from here: keeping it is the lesser harm.
    ORVEX_LOG_ERROR(logger, "worker pools kept, no thread to stop them: " << e.what());
    new std::shared_ptr<const WorkerPoolGroup>(std::move(group));
  }
}

void RetiredGroups::joinAll() {
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    for (std::thread& thread : threads) thread.join();  // jobs they drain may retire more
  }
}

namespace {

struct Finish {
  std::shared_ptr<const WorkerPoolGroup> group;
  std::unique_ptr<RetiredGroups> retired;
};

void runFinish(Finish& work) {
  ExceptionBarrier::run("worker pools teardown", [&work] {
    work.retired.reset();  // joins
    if (work.group) work.group->stopAll();
    work.group.reset();
    return orvex::ResultStatus();
  });
}

// Starts a thread that runs `work` and ends; false when none could be had.
bool startFinishThread(std::unique_ptr<Finish>& work);

#ifdef _WIN32
struct WinFinish {
  std::unique_ptr<Finish> work;
  HMODULE module;
};

// Ends by dropping the module reference taken for it: FreeLibraryAndExitThread never returns
// into the library, so the host may unload it as soon as this thread is gone.
DWORD WINAPI finishThread(LPVOID param) {
  HMODULE module;
  {
    std::unique_ptr<WinFinish> finish(static_cast<WinFinish*>(param));
    module = finish->module;
    runFinish(*finish->work);
  }
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

bool startFinishThread(std::unique_ptr<Finish>& work) {
  // A reference of the thread's own on the library: the host's FreeLibrary after the delete
  // leaves it loaded until the thread ends.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&finishThread), &module)) {
    return false;
  }
  auto finish = std::make_unique<WinFinish>(WinFinish{nullptr, module});
  HANDLE thread = CreateThread(nullptr, 0, &finishThread, finish.get(), CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) {
    FreeLibrary(module);
    return false;
  }
  finish->work = std::move(work);
  finish.release();  // the thread's now
  ResumeThread(thread);
  CloseHandle(thread);
  return true;
}
#else
// The library is linked never to unload (-z nodelete), so this thread may outlive the host's
// dlclose.
bool startFinishThread(std::unique_ptr<Finish>& work) {
  Finish* const raw = work.get();
  try {
    std::thread([raw] {
      std::unique_ptr<Finish> owned(raw);
      runFinish(*owned);
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  work.release();  // the thread's now
  return true;
}
#endif

}  // namespace

void RetiredGroups::finish(std::shared_ptr<const WorkerPoolGroup>& group,
                           std::unique_ptr<RetiredGroups>& retired) noexcept {
  std::unique_ptr<Finish> work;
  try {
    work.reset(new Finish{std::move(group), std::move(retired)});
    if (startFinishThread(work)) return;
    ExceptionBarrier::caught("worker pools teardown", "no thread to stop the pools");
  } catch (const std::exception& e) {
    ExceptionBarrier::caught("worker pools teardown", e.what());
  }
  // Stopping a pool from its own job, or waiting for it here, is worse than keeping it.
  static_cast<void>(work.release());
  static_cast<void>(retired.release());
  if (group) static_cast<void>(new (std::nothrow) std::shared_ptr<const WorkerPoolGroup>(group));
}

}  // namespace marketdata
