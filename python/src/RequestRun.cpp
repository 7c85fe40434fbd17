/*
 * Runs the requests of one fetch or stream on worker threads that take indexes from a shared
 * cursor and keep every batch that arrives. start launches min(threads, requests) workers, at
 * least one; each runs its requests under a shared hold of the session gate and stores each
 * status. The worker that ends last calls finish, which drains the pools on the page path, judges
 * the run into failures and warnings, then sets ended_. Batches reach keep from a walk's callback
 * or from onReqData; a stream queues them for nextBatch, a fetch files them per request for
 * takeRecords.
 */
#include "RequestRun.h"

#include <algorithm>
#include <thread>

#include "Background.h"
#include "orvex/download/RangeWalk.h"

namespace orvex {
namespace python {
namespace {

std::vector<TopicReq> requestsOf(const FetchOrder& order) {
  TopicReq base;
  base.key = order.key;
  base.beginTime = order.beginTime;
  base.endTime = order.endTime;
  base.maxCount = order.maxCount;
  // The page path makes a single request that names every target.
  if (order.byModifyTime) {
    base.flags = ByModifyTime;
    base.targets = order.targets;
    return {base};
  }
  // The range path takes one target per request.
  std::vector<TopicReq> requests;
  for (const std::string& target : order.targets) {
    requests.push_back(base);
    requests.back().targets = {target};
  }
  return requests;
}

}  // namespace

RequestRun::RequestRun(std::shared_ptr<Session> session, const FetchOrder& order, bool streaming)
    : session_(std::move(session)),
      order_(order),
      streaming_(streaming),
      targets_(std::make_shared<NameTable>(order.targets)),
      keys_(std::make_shared<NameTable>(std::vector<std::string>{order.key})) {
  // requests_ is filled before any worker starts and never resized, so workers may index it and
  // keep references into it for the whole run.
  for (TopicReq& req : requestsOf(order)) requests_.push_back(Request{std::move(req), {}, {}, 0});
}

std::shared_ptr<RequestRun> RequestRun::start(std::shared_ptr<Session> session,
                                              const FetchOrder& order, bool streaming) {
  const size_t threads = static_cast<size_t>(session->threads());
  std::shared_ptr<RequestRun> run(new RequestRun(std::move(session), order, streaming));
  // At least one worker even with no requests, so finish still runs and the run ends: 4 threads
  // and 2 targets give 2 workers, 4 threads and no targets give 1.
  const size_t count = std::max<size_t>(1, std::min(threads, run->requests_.size()));
  // Set before any thread starts, so an early-finishing worker cannot take the count to zero while
  // others are still to come.
  run->running_ = count;
  for (size_t i = 0; i < count; ++i) {
    // Each thread holds the run by shared_ptr, which keeps the run and its session alive after the
    // caller lets go.
    startThread([run] { run->work(); });
  }
  return run;
}

void RequestRun::work() {
  {
    // While any request holds the gate shared, drainPools cannot take it exclusively; the hold
    // ends before finish, which may take it exclusively itself.
    std::shared_lock<std::shared_mutex> gate(session_->gate());
    for (;;) {
      size_t i = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (next_ >= requests_.size()) break;
        i = next_++;
      }
      // Each entry's request and result are touched by this thread only until the run ends.
      const ResultStatus result = runRequest(i);
      std::lock_guard<std::mutex> lock(mutex_);
      requests_[i].result = result;
    }
  }
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the worker that takes running_ to zero calls finish, so finish runs exactly once.
    last = --running_ == 0;
  }
  if (last) finish();
}

ResultStatus RequestRun::runRequest(size_t i) {
  const TopicReq& req = requests_[i].req;
  if (order_.byModifyTime) {
    // The request id is i + 1; onReqData subtracts 1 to find the entry.
    return session_->api().reqData(req, this, static_cast<int32_t>(i + 1), cancel_);
  }
  // orvex_cli's walk: records sharing a step boundary's time come once.
  const download::RangeWalkResult walked =
      download::walkRange(session_->api(), req.key, req.targets.front(), req.beginTime, req.endTime,
                          static_cast<uint64_t>(std::max(req.maxCount, 0)), cancel_,
                          [this, i](CloudTopic& batch) { keep(i, &batch, 1, false); });
  std::lock_guard<std::mutex> lock(mutex_);
  // Several walks may add here at once, hence the lock.
  unrecovered_ += walked.unrecovered;
  return walked.status;
}

void RequestRun::finish() {
  // The page path's batches reach onReqData through the worker pools: they are drained (the last
  // batch is not always marked). The range walks handed theirs on before they returned.
  ResultStatus drained;
  if (order_.byModifyTime) {
    // The exclusive hold waits until no request on this session still holds the gate shared before
    // the pools are released and started again.
    std::unique_lock<std::shared_mutex> gate(session_->gate());
    drained = session_->drainPools();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // recordsBefore is false, so a failed re-init is refused or failed, never incomplete.
  if (!drained.ok()) failures_.push_back(callFailure("init", drained, false));
  judge();
  // ended_ is set under the same lock only after judging, so a waiter woken by waitEnded sees the
  // final failures and warnings.
  ended_ = true;
  changed_.notify_all();
}

void RequestRun::judge() {
  if (readCancelFlag(cancel_)) return;  // the caller was interrupted or stopped reading
  uint64_t total = 0;
  for (const Request& r : requests_) total += r.records;
  for (const Request& r : requests_) {
    const std::string first = r.req.targets.empty() ? "" : r.req.targets.front();
    if (!r.result.ok()) {
      // total counts every request's records: if target A brought 5 records and B failed, B is
      // reported incomplete rather than failed.
      failures_.push_back(callFailure("fetch " + first, r.result, total > 0));
    } else if (!order_.byModifyTime && r.records == 0) {
      // Only the range path warns per target; the page path is judged as a whole below.
      warnings_.push_back("no record of " + first + " for key '" + order_.key + "' in the range");
    }
  }
  if (unrecovered_ > 0) {
    failures_.push_back(problem("incomplete", std::to_string(unrecovered_) +
                                                  " times hold 1,000 records or more, all that "
                                                  "one request brings; more may exist at those "
                                                  "times"));
  }
  // The page path has exactly one request, so front() is it; a failed request was already reported
  // above.
  if (order_.byModifyTime && requests_.front().result.ok()) {
    if (lastBatches_ == 0) {
      failures_.push_back(
          problem("incomplete", "the page walk ended without the service's last page"));
    } else if (total == 0) {
      warnings_.push_back("no record of key '" + order_.key + "' modified in the range");
    }
  }
}

void RequestRun::onReqData(int32_t requestId, int64_t, const std::vector<CloudTopic>& topics,
                           const ResultStatus&, bool isLast) {
  // An id of 0 becomes a huge index and fails the bound check, so that batch is dropped.
  const size_t i = static_cast<size_t>(requestId - 1);
  if (i < requests_.size()) keep(i, topics.data(), topics.size(), isLast);
}

void RequestRun::keep(size_t i, const CloudTopic* topics, size_t count, bool isLast) {
  // Blocks are built before taking mutex_; NameTable locks on its own, so concurrent deliveries do
  // not wait on each other while packing.
  std::vector<RecordBlock> blocks;
  uint64_t records = 0;
  for (size_t k = 0; k < count; ++k) {
    const CloudTopic& topic = topics[k];
    if (topic.bodies.empty()) continue;
    blocks.push_back(RecordBlock::of(topic, *targets_, *keys_));
    records += topic.bodies.size();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Request& r = requests_[i];
  r.records += records;
  // Counted even for a batch with no records, since the last page may be empty.
  if (isLast) ++lastBatches_;
  if (streaming_) {
    if (!blocks.empty()) queue_.push_back(std::move(blocks));
  } else {
    for (RecordBlock& block : blocks) r.blocks.push_back(std::move(block));
  }
  changed_.notify_all();
}

void RequestRun::cancel() { setCancelFlag(cancel_, true); }

bool RequestRun::cancelled() const { return readCancelFlag(cancel_); }

bool RequestRun::waitEnded(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return ended_; });
}

bool RequestRun::nextBatch(RecordTable& out, std::chrono::milliseconds timeout, bool& ended) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers spurious wakeups; the wait ends on a batch, on the run's end, or at the
  // timeout.
  changed_.wait_for(lock, timeout, [this] { return ended_ || !queue_.empty(); });
  // The end is reported only once the queue is empty, so batches still queued are handed out after
  // the run has ended.
  ended = ended_ && queue_.empty();
  if (queue_.empty()) return false;
  out.blocks = std::move(queue_.front());
  // out shares the run's name tables, which may still grow as later batches arrive.
  out.targets = targets_;
  out.keys = keys_;
  queue_.pop_front();
  return true;
}

RecordTable RequestRun::takeRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordTable table;
  table.targets = targets_;
  table.keys = keys_;
  for (Request& r : requests_) {
    // The range walk goes back from the end: its blocks arrive newest first.
    if (!order_.byModifyTime) std::reverse(r.blocks.begin(), r.blocks.end());
    for (RecordBlock& block : r.blocks) table.blocks.push_back(std::move(block));
    // Cleared so that a second call returns no blocks.
    r.blocks.clear();
  }
  return table;
}

std::vector<Problem> RequestRun::failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

std::vector<std::string> RequestRun::warnings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return warnings_;
}

}  // namespace python
}  // namespace orvex
