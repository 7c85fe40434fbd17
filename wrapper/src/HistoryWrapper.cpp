// Lifecycle of the wrapper: construction, worker pools, release and destruction.
//
// Called on a host thread, release, init and the destructor wait for every group the wrapper let
// go. Called from inside a delivery (on a pool thread) they never wait, as the pools cannot stop
// before the running delivery returns: a group let go there goes to RetiredGroups, which stops it
// on a thread of its own, and a wrapper deleted there hands its last group and the retired ones
// to one detached thread.
#include "marketdata/HistoryWrapper.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <utility>

#include "ExceptionBarrier.h"
#include "client/HqHistoryApi.h"
#include "common/Log.h"
#include "wrapper/src/WorkerPoolGroup.h"

namespace marketdata {

namespace {

log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(orvex::kLoggerName);

// Handed to every pool: one thread keeps each pool's jobs in submission order.
orvex::ThreadPoolParam poolParam() {
  orvex::ThreadPoolParam param;
  param.threadCount = 1;
  param.queueCapacity = 60000;
  return param;
}

}  // namespace

HistoryWrapper::HistoryWrapper()
    : historyApi(new orvex::HqHistoryApi()), retiredGroups(new RetiredGroups()) {}

HistoryWrapper::~HistoryWrapper() {
  release();
  ExceptionBarrier::run("~HistoryWrapper", [this] {
    historyApi.reset();
    std::shared_ptr<const WorkerPoolGroup> group =
        std::atomic_exchange(&poolGroup, std::shared_ptr<WorkerPoolGroup>());
    if (WorkerPoolGroup::onPoolThread()) {
      RetiredGroups::finish(group, retiredGroups);
    } else {
      group.reset();  // stops the pools once more, then deletes them in index order
    }
    return orvex::ResultStatus();
  });
}

orvex::ResultStatus HistoryWrapper::init(int32_t threadNum) {
  return ExceptionBarrier::run("init", [this, threadNum] { return makePools(threadNum); });
}

orvex::ResultStatus HistoryWrapper::makePools(int32_t threadNum) {
  if (threadNum < 1) {
    ORVEX_LOG_WARN(logger, "HistoryWrapper init,threadNum=" << threadNum << " below 1, one pool");
  }
  auto group = std::make_shared<WorkerPoolGroup>(std::max<int32_t>(threadNum, 1));
  group->startAll(poolParam());
  letGo(std::atomic_exchange(&poolGroup, std::move(group)));
  ORVEX_LOG_DEBUG(logger, "HistoryWrapper init,threadNum=" << threadNum);
  return orvex::ResultStatus();
}

void HistoryWrapper::letGo(std::shared_ptr<WorkerPoolGroup> group) const {
  if (WorkerPoolGroup::onPoolThread()) {
    retiredGroups->retire(std::move(group));
    return;
  }
  group.reset();  // stops and frees it, unless a retiring thread holds it too
  retiredGroups->joinAll();
}

void HistoryWrapper::release() {
  ExceptionBarrier::run("release", [this] {
    stopPools();
    return orvex::ResultStatus();
  });
}

void HistoryWrapper::stopPools() const {
  ORVEX_LOG_TRACE(logger, "HistoryWrapper::release start");
  const std::shared_ptr<WorkerPoolGroup> group = std::atomic_load(&poolGroup);
  if (WorkerPoolGroup::onPoolThread()) {
    retiredGroups->retire(group);  // waiting here would wait for this very delivery
  } else {
    if (group) group->stopAll();
    retiredGroups->joinAll();
  }
  ORVEX_LOG_TRACE(logger, "HistoryWrapper::release end");
}

const orvex::HqHistoryApi* HistoryWrapper::getHqHistoryApi() const { return historyApi.get(); }

orvex::ResultStatus HistoryWrapper::pushTask(const std::string& key,
                                             const std::shared_ptr<orvex::IQuoteTask>& task) const {
  // The reference keeps the group alive through submit even if the job it queues drops the
  // wrapper at once.
  const std::shared_ptr<WorkerPoolGroup> group = std::atomic_load(&poolGroup);
  if (!group) return orvex::ResultStatus();  // before init: the delivery is dropped
  return group->dispatch(key, task);
}

}  // namespace marketdata
