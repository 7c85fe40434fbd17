#include "orvex/download/Downloader.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "PartitionFile.h"
#include "PartitionPlan.h"
#include "PartitionWalk.h"
#include "orvex/download/Failure.h"
#include "orvex/download/StatusText.h"

namespace orvex {
namespace download {
namespace {

constexpr size_t kMaxPartitions = 1000000;
constexpr std::chrono::milliseconds kProgressInterval{100};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The state of one run, shared by its worker threads. Each thread takes one task at a time under
// the run's lock: a step of a slice that is not stepping, else the start of the next partition,
// else a split of a slice with many steps left, so that `jobs` requests stay in flight until the
// last partition's last step. A step is one synchronous range lookup of at most 1000 records.
class Downloader::Run {
 public:
  Run(IHistoryApi& api, const DownloadOptions& options, bool& cancel,
      const DownloadCallbacks& callbacks)
      : api_(api),
        options_(options),
        cancel_(cancel),
        callbacks_(callbacks),
        policy_(hostRetryPolicy(options.retries)),
        allowed_(std::max(1, options.jobs)) {}

  DownloadSummary execute() {
    plan_ = PartitionPlan::build(options_);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    const size_t jobs = static_cast<size_t>(std::max(1, options_.jobs));
    running_ = jobs;
    for (size_t i = 0; i < jobs; ++i) {
      threads.emplace_back([this] {
        work();
        std::lock_guard<std::mutex> lock(mutex_);
        if (--running_ == 0) ended_.notify_all();
      });
    }
    // Progress every interval; the summary as soon as the last worker ends.
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (ended_.wait_for(lock, kProgressInterval, [this] { return running_ == 0; })) break;
      }
      report(start);
    }
    for (std::thread& t : threads) t.join();
    DownloadSummary summary = report(start);
    summary.cancelled = readCancelFlag(cancel_);
    return summary;
  }

 private:
  // A partition being walked.
  struct Active {
    Active(const DownloadOptions& options, const Partition& partition)
        : file(options.outDir, partition, options.gzip),
          walk(partition, file.spillPrefix(), options.memoryBound) {}
    PartitionFile file;
    PartitionWalk walk;
    int stalled = 0;  // failed steps since the last one that passed
    ResultStatus failure;
    std::string writeError;  // the partition's text could not be kept
    bool failing = false;    // given up: ends when no step is out
    std::chrono::steady_clock::time_point notBefore;
  };
  using Clock = std::chrono::steady_clock;

  DownloadSummary report(Clock::time_point start) {
    DownloadSummary summary = snapshot();
    summary.seconds = secondsSince(start);
    if (callbacks_.onProgress) callbacks_.onProgress(summary);
    return summary;
  }

  DownloadSummary snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    DownloadSummary summary = totals_;
    summary.partitions = plan_.size();
    summary.refused = refused_;
    return summary;
  }

  bool stopped() const { return refused_ || readCancelFlag(cancel_); }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // Walks that ended are written even when stopped: they are whole, or failed and reported.
      if (finishOne(lock)) continue;
      if (stopped()) break;
      if (inFlight_ < allowed_) {
        Active* active = nullptr;
        if (SliceWalk* slice = idleSlice(active)) {
          step(lock, *active, *slice);
          continue;
        }
        if (next_ < plan_.size() && active_.size() < static_cast<size_t>(allowed_)) {
          startPartition(lock, plan_[next_++]);
          continue;
        }
        if (splitOne()) continue;
        if (active_.empty() && next_ >= plan_.size()) break;
      }
      changed_.wait_for(lock, kRecheck);
    }
    changed_.notify_all();
  }

  // The slice ready to step with the most steps left, over all partitions: the longest walks
  // start first, so that the download does not end waiting on one of them.
  SliceWalk* idleSlice(Active*& owner) {
    const Clock::time_point now = Clock::now();
    double most = -1;
    for (const auto& active : active_) {
      if (active->failing || now < active->notBefore) continue;
      const double left = active->walk.idleStepsLeft();
      if (left > most) {
        most = left;
        owner = active.get();
      }
    }
    return most < 0 ? nullptr : owner->walk.startStep();
  }

  // Splits a slice of the partition with the most steps left that has a split to spare.
  bool splitOne() {
    std::vector<Active*> order;
    for (const auto& active : active_) {
      if (!active->failing) order.push_back(active.get());
    }
    std::sort(order.begin(), order.end(), [](const Active* a, const Active* b) {
      return a->walk.stepsLeft() > b->walk.stepsLeft();
    });
    return std::any_of(order.begin(), order.end(), [](Active* a) { return a->walk.split(); });
  }

  void step(std::unique_lock<std::mutex>& lock, Active& active, SliceWalk& slice) {
    const Partition& partition = active.walk.partition();
    const int64_t begin = slice.stepBegin();
    const int64_t end = slice.stepEnd();
    ++inFlight_;
    lock.unlock();
    CloudTopic answer;
    const ResultStatus status = api_.getData(TopicKey{partition.target, partition.key}, begin, end,
                                             static_cast<int32_t>(SliceWalk::kStepSize), answer);
    lock.lock();
    --inFlight_;
    if (status.ok()) {
      slice.take(std::move(answer.bodies));
      active.stalled = 0;
      allowed_ = std::min(allowed_ + 1, std::max(1, options_.jobs));
      totals_.peakHeldBytes = std::max(totals_.peakHeldBytes, active.walk.heldBytes());
      // A slice's text is made as soon as it is done, while other slices are walked, not when
      // the partition is written: the last partitions' writes are what a download waits for.
      const std::string error = active.walk.afterStep(&slice, [&lock](const auto& make) {
        lock.unlock();
        make();
        lock.lock();
      });
      if (!error.empty()) {
        active.failing = true;
        active.writeError = error;
      }
    } else {
      failed(active, status);
    }
    active.walk.endStep(&slice);
    // This thread goes on with the next task itself; one waiting worker checks for more (a split
    // that the answer's density allows). All of them when stopping.
    if (stopped()) {
      changed_.notify_all();
    } else {
      changed_.notify_one();
    }
  }

  // Decision point: what a failed step does to its partition and to the whole download.
  void failed(Active& active, const ResultStatus& status) {
    const FailureKind kind = classifyFailure(status);
    if (kind == FailureKind::kRefused) {
      // The credentials are wrong for every partition: stop them all.
      refused_ = true;
      setCancelFlag(cancel_, true);
      active.failing = true;
      active.failure = status;
      return;
    }
    // The service asks for fewer requests: halve those in flight.
    if (isSlowDown(status)) allowed_ = std::max(1, allowed_ / 2);
    ++active.stalled;
    if (!policy_.shouldRetry(kind, active.stalled)) {
      active.failing = true;
      active.failure = status;
      return;
    }
    ++totals_.retries;
    active.notBefore = Clock::now() + policy_.delay(active.stalled, jitter_.jitter());
  }

  void startPartition(std::unique_lock<std::mutex>& lock, const Partition& partition) {
    auto active = std::make_unique<Active>(options_, partition);
    lock.unlock();
    const bool complete = active->file.isComplete();
    if (complete) {
      PartitionEvent event = eventOf(*active);
      event.state = PartitionState::AlreadyDone;
      finished(event);
    }
    lock.lock();
    if (!complete) active_.push_back(std::move(active));
  }

  // Writes one partition whose walk has ended, if there is one; false otherwise.
  bool finishOne(std::unique_lock<std::mutex>& lock) {
    const auto ended = std::find_if(active_.begin(), active_.end(), [](const auto& active) {
      return active->walk.stepping() == 0 && (active->failing || active->walk.done());
    });
    if (ended == active_.end()) return false;
    std::unique_ptr<Active> active = std::move(*ended);
    active_.erase(ended);
    lock.unlock();
    PartitionEvent event = active->failing ? fail(*active) : write(*active);
    finished(event);
    lock.lock();
    changed_.notify_one();
    return true;
  }

  PartitionEvent write(Active& active) {
    PartitionEvent event = eventOf(active);
    PartitionStats stats;
    stats.pluginStatus = statusText(ResultStatus{});
    PartitionPieces& pieces = active.walk.finish(stats);
    event.error = active.file.writeComplete(pieces, stats);
    if (!event.error.empty()) return event;
    event.state = PartitionState::Complete;
    event.records = pieces.totals().records;
    std::lock_guard<std::mutex> lock(mutex_);
    totals_.records += event.records;
    totals_.repaired += stats.repaired;
    totals_.duplicates += stats.duplicates;
    totals_.dropped += stats.dropped;
    totals_.unrecovered += stats.unrecovered;
    totals_.requests += stats.requests;
    return event;
  }

  PartitionEvent fail(Active& active) {
    PartitionEvent event = eventOf(active);
    event.status = active.failure;
    if (!active.writeError.empty()) {
      event.error = active.writeError;
      active.file.writeFailed(active.writeError);
    } else if (!isRefused(active.failure)) {
      active.file.writeFailed(describeStatus(active.failure));
    }
    return event;
  }

  PartitionEvent eventOf(const Active& active) const {
    PartitionEvent event;
    event.name = active.walk.partition().name();
    event.dataPath = active.file.dataPath();
    event.state = PartitionState::Failed;
    return event;
  }

  void finished(const PartitionEvent& event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++totals_.done;
      switch (event.state) {
        case PartitionState::Complete:
          ++totals_.complete;
          break;
        case PartitionState::AlreadyDone:
          ++totals_.alreadyDone;
          break;
        case PartitionState::Failed:
          // A refusal stops everything; it is reported, not counted as one partition's failure.
          if (!isRefused(event.status)) ++totals_.failed;
          totals_.failures.push_back(event);
          break;
      }
    }
    if (callbacks_.onPartition) callbacks_.onPartition(event);
  }

  static constexpr std::chrono::milliseconds kRecheck{20};

  IHistoryApi& api_;
  const DownloadOptions& options_;
  bool& cancel_;
  const DownloadCallbacks& callbacks_;
  const RetryPolicy policy_;
  SystemSleeper jitter_;  // only its jitter: steps wait by their notBefore, not by sleeping
  std::vector<Partition> plan_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable ended_;
  size_t running_ = 0;                           // workers not yet ended
  std::vector<std::unique_ptr<Active>> active_;  // in the order started
  size_t next_ = 0;                              // the next partition to start
  int inFlight_ = 0;
  int allowed_;  // requests in flight at most: --jobs, fewer while the service asks to slow down
  std::atomic<bool> refused_{false};
  DownloadSummary totals_;
};

Downloader::Downloader(IHistoryApi& api, DownloadOptions options, bool& cancel)
    : api_(api), options_(std::move(options)), cancel_(cancel) {}

Downloader::~Downloader() = default;

std::string Downloader::check() const {
  if (options_.targets.empty()) return "no target";
  if (options_.jobs < 1) return "jobs must be at least 1";
  if (options_.retries < 0) return "retries must not be negative";
  if (options_.shardCount < 1 || options_.shardIndex < 0 ||
      options_.shardIndex >= options_.shardCount) {
    return "the shard must be K/N with 0 <= K < N";
  }
  if (options_.endTime < options_.beginTime) return "the end lies before the begin";
  // Unsigned: the span of the whole 64-bit range must not overflow.
  const uint64_t span =
      static_cast<uint64_t>(options_.endTime) - static_cast<uint64_t>(options_.beginTime);
  const uint64_t days = span / static_cast<uint64_t>(PartitionPlan::kDayNs) + 2;
  if (days * options_.targets.size() > kMaxPartitions) {
    return "more than " + std::to_string(kMaxPartitions) + " partitions";
  }
  return "";
}

DownloadSummary Downloader::run(const DownloadCallbacks& callbacks) {
  return Run(api_, options_, cancel_, callbacks).execute();
}

}  // namespace download
}  // namespace orvex
