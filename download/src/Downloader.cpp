#include "orvex/download/Downloader.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <random>
#include <thread>

#include "PartitionFetcher.h"
#include "PartitionFile.h"
#include "PartitionPlan.h"
#include "StatusText.h"

namespace orvex {
namespace download {
namespace {

constexpr size_t kMaxPartitions = 1000000;
constexpr std::chrono::milliseconds kProgressInterval{100};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The state of one run, shared by its worker threads.
class Downloader::Run {
 public:
  Run(IHistoryApi& api, const DownloadOptions& options, bool& cancel,
      const DownloadCallbacks& callbacks)
      : api_(api), options_(options), cancel_(cancel), callbacks_(callbacks) {}

  DownloadSummary execute() {
    plan_ = PartitionPlan::build(options_);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<size_t> running{0};
    std::vector<std::thread> threads;
    const size_t jobs = std::min<size_t>(static_cast<size_t>(options_.jobs), plan_.size());
    running = jobs;
    for (size_t i = 0; i < jobs; ++i) {
      threads.emplace_back([this, &running] {
        work();
        --running;
      });
    }
    while (running > 0) {
      std::this_thread::sleep_for(kProgressInterval);
      report(start);
    }
    for (std::thread& t : threads) t.join();
    DownloadSummary summary = report(start);
    summary.cancelled = readCancelFlag(cancel_);
    return summary;
  }

 private:
  DownloadSummary report(std::chrono::steady_clock::time_point start) {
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

  void work() {
    for (size_t i = next_++; i < plan_.size(); i = next_++) {
      if (refused_ || readCancelFlag(cancel_)) return;
      const PartitionEvent event = runPartition(plan_[i]);
      if (event.state == PartitionState::Failed && event.error.empty() && event.status.ok()) {
        continue;  // cancelled part-way: not finished
      }
      finished(event);
    }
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
          if (!Downloader::isRefused(event.status)) ++totals_.failed;
          totals_.failures.push_back(event);
          break;
      }
    }
    if (callbacks_.onPartition) callbacks_.onPartition(event);
  }

  // A Failed event with neither status nor error means cancelled part-way.
  PartitionEvent runPartition(const Partition& partition) {
    const PartitionFile file(options_.outDir, partition, options_.gzip);
    PartitionEvent event;
    event.name = partition.name();
    event.dataPath = file.dataPath();
    event.state = PartitionState::Failed;
    if (file.isComplete()) {
      event.state = PartitionState::AlreadyDone;
      return event;
    }
    PartitionFetcher fetcher(api_, cancel_);
    const int32_t requestId =
        static_cast<int32_t>(std::min<size_t>(partition.index + 1, INT32_MAX));
    int stalled = 0;  // failed attempts in a row that brought nothing to keep
    for (int attempt = 0;; ++attempt) {
      if (attempt > 0) {
        addRetry();
        if (!pause(backoff(std::max(stalled, 1)))) return event;
      }
      const PartitionFetcher::Result result = fetcher.fetch(partition, requestId);
      // Cancelled part-way: what arrived is short, and nothing is written.
      if (readCancelFlag(cancel_)) return event;
      if (result.status.ok()) {
        event.error = file.writeComplete(result.records, result.stats);
        if (!event.error.empty()) return event;
        event.state = PartitionState::Complete;
        event.records = result.records.size();
        addStats(result.records.size(), result.stats);
        return event;
      }
      event.status = result.status;
      if (Downloader::isRefused(result.status)) {
        // The credentials are wrong for every partition: stop them all.
        refused_ = true;
        setCancelFlag(cancel_, true);
        return event;
      }
      // An attempt that got further does not count against the retries.
      stalled = fetcher.progressed() ? 0 : stalled + 1;
      if (!Downloader::isRetryable(result.status) || options_.retries == 0 ||
          stalled > options_.retries) {
        file.writeFailed(describeStatus(result.status));
        return event;
      }
    }
  }

  void addRetry() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++totals_.retries;
  }

  void addStats(uint64_t records, const PartitionStats& stats) {
    std::lock_guard<std::mutex> lock(mutex_);
    totals_.records += records;
    totals_.repaired += stats.repaired;
    totals_.duplicates += stats.duplicates;
    totals_.dropped += stats.dropped;
    totals_.unrecovered += stats.unrecovered;
    totals_.requests += stats.requests;
    totals_.repairRequests += stats.repairRequests;
  }

  bool pause(std::chrono::milliseconds duration) const {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
      if (refused_ || readCancelFlag(cancel_)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  IHistoryApi& api_;
  const DownloadOptions& options_;
  bool& cancel_;
  const DownloadCallbacks& callbacks_;
  std::vector<Partition> plan_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> refused_{false};
  std::mutex mutex_;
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

std::chrono::milliseconds Downloader::backoff(int attempt) {
  thread_local std::mt19937 random{std::random_device{}()};
  const int64_t base = std::min<int64_t>(5000, 200LL << std::min(attempt - 1, 10));
  std::uniform_real_distribution<double> jitter(0.5, 1.5);
  return std::chrono::milliseconds(
      static_cast<int64_t>(static_cast<double>(base) * jitter(random)));
}

// Decision point: how a failed attempt is classified. A 4xx answer will not pass however often
// it is asked.
bool Downloader::isRetryable(const ResultStatus& status) {
  return !isRefused(status) && status.code != INVALID_PARAM &&
         status.msg.find("HTTP 4") == std::string::npos;
}

bool Downloader::isRefused(const ResultStatus& status) {
  if (status.code == EN_TokenErr || status.code == EN_FORBIDDEN) return true;
  return status.msg.find("HTTP 401 ") != std::string::npos ||
         status.msg.find("HTTP 403 ") != std::string::npos;
}

}  // namespace download
}  // namespace orvex
