#include "RequestRun.h"

#include <algorithm>
#include <thread>

#include "Background.h"
#include "FetchCommand.h"

namespace orvex {
namespace python {
namespace {

std::vector<TopicReq> requestsOf(const FetchSpec& spec) {
  TopicReq base;
  base.key = spec.key;
  base.beginTime = spec.beginTime;
  base.endTime = spec.endTime;
  base.maxCount = spec.maxCount;
  if (spec.byModifyTime) {
    base.flags = ByModifyTime;
    base.targets = spec.targets;
    return {base};
  }
  // The range path takes one target per request.
  std::vector<TopicReq> requests;
  for (const std::string& target : spec.targets) {
    requests.push_back(base);
    requests.back().targets = {target};
  }
  return requests;
}

}  // namespace

RequestRun::RequestRun(std::shared_ptr<Session> session, const FetchSpec& spec, bool streaming)
    : session_(std::move(session)),
      spec_(spec),
      streaming_(streaming),
      targets_(std::make_shared<NameTable>(spec.targets)),
      keys_(std::make_shared<NameTable>(std::vector<std::string>{spec.key})) {
  for (TopicReq& req : requestsOf(spec)) requests_.push_back(Request{std::move(req), {}, {}, 0});
}

std::shared_ptr<RequestRun> RequestRun::start(std::shared_ptr<Session> session,
                                              const FetchSpec& spec, bool streaming) {
  const size_t threads = static_cast<size_t>(session->threads());
  std::shared_ptr<RequestRun> run(new RequestRun(std::move(session), spec, streaming));
  const size_t count = std::max<size_t>(1, std::min(threads, run->requests_.size()));
  run->running_ = count;
  for (size_t i = 0; i < count; ++i) {
    startThread([run] { run->work(); });
  }
  return run;
}

void RequestRun::work() {
  {
    std::shared_lock<std::shared_mutex> gate(session_->gate());
    for (;;) {
      size_t i = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (next_ >= requests_.size()) break;
        i = next_++;
      }
      // Each entry's request and result are touched by this thread only until the run ends.
      const ResultStatus result =
          session_->api().reqData(requests_[i].req, this, static_cast<int32_t>(i + 1), cancel_);
      std::lock_guard<std::mutex> lock(mutex_);
      requests_[i].result = result;
    }
  }
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last = --running_ == 0;
  }
  if (last) finish();
}

void RequestRun::finish() {
  // The range path marks every request's last batch, unless reqData refused the request before
  // fetching; anything else is drained through the pools.
  bool drain = spec_.byModifyTime;
  for (const Request& r : requests_) drain = drain || r.result.code == INVALID_PARAM;
  ResultStatus drained;
  if (drain) {
    std::unique_lock<std::shared_mutex> gate(session_->gate());
    drained = session_->drainPools();
  } else {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] {
      return std::all_of(requests_.begin(), requests_.end(),
                         [](const Request& r) { return r.lastDelivered; });
    });
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!drained.ok()) failures_.push_back(callFailure("init", drained, false));
  judge();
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
      failures_.push_back(callFailure("fetch " + first, r.result, total > 0));
    } else if (!spec_.byModifyTime && r.records == 0) {
      warnings_.push_back("no record of " + first + " for key '" + spec_.key + "' in the range");
    } else if (!spec_.byModifyTime && r.records >= cli::FetchCommand::kMaxSteps * 1000 &&
               r.records < static_cast<uint64_t>(spec_.maxCount)) {
      failures_.push_back(
          problem("incomplete", "fetch " + first + " stopped at the plug-in's limit of " +
                                    std::to_string(cli::FetchCommand::kMaxSteps) + " steps"));
    }
  }
  if (spec_.byModifyTime && requests_.front().result.ok()) {
    if (lastBatches_ == 0) {
      failures_.push_back(
          problem("incomplete", "the page walk ended without the service's last page"));
    } else if (total == 0) {
      warnings_.push_back("no record of key '" + spec_.key + "' modified in the range");
    }
  }
}

void RequestRun::onReqData(int32_t requestId, int64_t, const std::vector<CloudTopic>& topics,
                           const ResultStatus&, bool isLast) {
  std::vector<RecordBlock> blocks;
  uint64_t records = 0;
  for (const CloudTopic& topic : topics) {
    if (topic.bodies.empty()) continue;
    blocks.push_back(RecordBlock::of(topic, *targets_, *keys_));
    records += topic.bodies.size();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t i = static_cast<size_t>(requestId - 1);
  if (i >= requests_.size()) return;
  Request& r = requests_[i];
  r.records += records;
  if (isLast) {
    r.lastDelivered = true;
    ++lastBatches_;
  }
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
  changed_.wait_for(lock, timeout, [this] { return ended_ || !queue_.empty(); });
  ended = ended_ && queue_.empty();
  if (queue_.empty()) return false;
  out.blocks = std::move(queue_.front());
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
    // The range path walks back from the end: its blocks arrive newest first.
    if (!spec_.byModifyTime) std::reverse(r.blocks.begin(), r.blocks.end());
    for (RecordBlock& block : r.blocks) table.blocks.push_back(std::move(block));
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
