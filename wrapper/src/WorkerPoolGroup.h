// The wrapper's worker pools. A task goes to the pool chosen by a hash of its key, so the tasks of
// one key run in the order they were dispatched.
//
// dispatch may run on several threads at once; construction, startAll and stopAll must not
// overlap it. A pool is never stopped or deleted by one of its own jobs: a group let go on a pool
// thread goes to RetiredGroups, which stops and frees it on a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvex/host/ResultStatus.h"
#include "orvex/runtime/IQuoteTask.h"
#include "orvex/runtime/ThreadPoolBase.h"

namespace marketdata {

class WorkerPoolGroup {
 public:
  // `poolCount` pools made by ThreadPoolBase::create(), owned by the group, not yet started.
  explicit WorkerPoolGroup(int32_t poolCount);
  // Stops every pool once more (running what they hold), then deletes them in index order. Must
  // not run on one of the group's own threads: see RetiredGroups.
  ~WorkerPoolGroup();

  WorkerPoolGroup(const WorkerPoolGroup&) = delete;
  WorkerPoolGroup& operator=(const WorkerPoolGroup&) = delete;

  // Gives every pool `param` and starts it, in index order; the pools' answers are not read.
  void startAll(const orvex::ThreadPoolParam& param) const;
  // Submits a job running `task` to pool |Md5Utils::hash(key)| % poolCount; returns what the pool
  // answered. An exception escaping the task is logged at ERROR and goes no further.
  orvex::ResultStatus dispatch(const std::string& key,
                               const std::shared_ptr<orvex::IQuoteTask>& task) const;
  // Calls stop() on every pool in index order; results ignored. Waits for the pools to drain.
  void stopAll() const;
  // True while a job of any group runs on the calling thread: waiting for pools there could wait
  // for the very job that runs.
  static bool onPoolThread();

  int32_t poolCount;
  std::vector<std::unique_ptr<orvex::ThreadPoolBase>> pools;
};

// The groups one wrapper let go on a pool thread. Each is stopped (running what it holds) on a
// thread of its own, so the job that let it go finishes first; the group is freed there unless
// the wrapper still holds it. Thread-safe.
class RetiredGroups {
 public:
  RetiredGroups() = default;
  ~RetiredGroups();  // joinAll
  RetiredGroups(const RetiredGroups&) = delete;
  RetiredGroups& operator=(const RetiredGroups&) = delete;

  // Stops `group` and drops this reference on a new thread; does not wait.
  void retire(std::shared_ptr<const WorkerPoolGroup> group);
  // Returns once every group retired so far, and any retired meanwhile, has run what it held and
  // its thread has ended. Never on a pool thread.
  void joinAll();

  // The last of a wrapper deleted on a pool thread: a detached thread joins `retired`, stops and
  // frees `group`, then ends; both are taken. The library stays loaded until that thread has left
  // its code. Without a thread both are kept (leaked) and the failure logged.
  static void finish(std::shared_ptr<const WorkerPoolGroup>& group,
                     std::unique_ptr<RetiredGroups>& retired) noexcept;

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace marketdata
