/*
 * Plans per-day partitions for each argument, then runs them on up to --jobs threads that take
 * indices from a shared atomic counter, while the calling thread redraws progress until they
 * return and finally prints a summary. A partition whose file is already complete is skipped;
 * otherwise it is fetched and retried under the CLI retry policy. The atomic counters are written
 * by the workers and read by the progress and summary code. A refused credential sets refused_ and
 * cancels the interrupt flag, so every worker stops at its next check.
 */
#include "DownloadCommand.h"

#include <algorithm>
#include <climits>
#include <thread>

#include "PartitionFile.h"

namespace orvex {
namespace cli {
namespace {

// Cap on the estimated partition count, checked in run before PartitionPlan::build is called.
constexpr size_t kMaxPartitions = 1000000;

}  // namespace

void DownloadCommand::run() {
  // Unsigned: the span of the whole 64-bit range must not overflow.
  const uint64_t span =
      static_cast<uint64_t>(c_.options.endTime) - static_cast<uint64_t>(c_.options.beginTime);
  // Floored day count plus 2 as a margin; e.g. a 36-hour span gives 1 + 2 = 3 days.
  const uint64_t days = span / static_cast<uint64_t>(PartitionPlan::kDayNs) + 2;
  // E.g. 1,000 days and 1,000 arguments give 1,002 × 1,000, which exceeds the cap.
  if (days * c_.options.args.size() > kMaxPartitions) {
    c_.outcome.error("download: more than " + std::to_string(kMaxPartitions) + " partitions");
    return;
  }
  plan_ = PartitionPlan::build(c_.options);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<size_t> running{0};
  std::vector<std::thread> threads;
  // No more threads than partitions; with an empty plan, jobs is 0, no thread starts and the
  // redraw loop is skipped.
  const size_t jobs = std::min<size_t>(static_cast<size_t>(c_.options.jobs), plan_.size());
  // Set before any thread starts, so the loop below cannot see zero while workers are still
  // pending.
  running = jobs;
  for (size_t i = 0; i < jobs; ++i) {
    threads.emplace_back([this, &running] {
      work();
      --running;
    });
  }
  // Polls instead of joining, so the progress line is redrawn every kRedrawInterval while workers
  // run.
  while (running > 0) {
    std::this_thread::sleep_for(kRedrawInterval);
    drawProgress(secondsSince(start));
  }
  for (std::thread& t : threads) t.join();
  drawProgress(secondsSince(start));
  c_.progress.finish();
  summarise(secondsSince(start));
}

void DownloadCommand::work() {
  // next_++ hands each index to exactly one worker; a worker leaves once the counter passes the
  // plan's end.
  for (size_t i = next_++; i < plan_.size(); i = next_++) {
    // Checked before each partition, so after refusal or Ctrl-C no new partition starts and done_
    // stays below plan_.size().
    if (refused_ || readCancelFlag(c_.interrupt.flag())) return;
    runPartition(plan_[i]);
    ++done_;
  }
}

void DownloadCommand::runPartition(const Partition& partition) {
  const PartitionFile file(c_.options.outDir, partition, c_.options.gzip);
  // A complete file counts as skipped; this is what lets a rerun resume.
  if (file.isComplete()) {
    ++skipped_;
    return;
  }
  PartitionFetcher fetcher(c_.api, c_.interrupt.flag());
  // The request id is the partition index plus one, clamped to INT32_MAX.
  const int32_t requestId = static_cast<int32_t>(std::min<size_t>(partition.index + 1, INT32_MAX));
  int stalled = 0;  // failed attempts in a row that brought nothing to keep
  const RetryPolicy policy = cliRetryPolicy(c_.options.retries);
  SystemSleeper sleeper([this] { return refused_ || readCancelFlag(c_.interrupt.flag()); });
  for (;;) {
    const PartitionFetcher::Result result = fetcher.fetch(partition, requestId);
    // Cancelled part-way: what arrived is short, and nothing is written.
    if (readCancelFlag(c_.interrupt.flag())) return;
    if (result.status.ok()) {
      // A write error counts as a failure and is not retried.
      const std::string error = file.writeComplete(result.records, result.stats);
      if (!error.empty()) {
        ++failed_;
        c_.outcome.error("download " + partition.name() + ": " + error);
        return;
      }
      ++complete_;
      records_ += result.records.size();
      repaired_ += result.stats.repaired;
      duplicates_ += result.stats.duplicates;
      dropped_ += result.stats.dropped;
      unrecovered_ += result.stats.unrecovered;
      requests_ += result.stats.requests;
      repairRequests_ += result.stats.repairRequests;
      return;
    }
    if (isRefused(result.status)) {
      // The credentials are wrong for every partition: stop them all.
      refused_ = true;
      c_.interrupt.cancel();
      c_.outcome.failed("download " + partition.name(), result.status);
      return;
    }
    // An attempt that got further does not count against --retries.
    stalled = fetcher.progressed() ? 0 : stalled + 1;
    // When the policy gives up, a failure description is written for the partition and it counts
    // as failed.
    if (!policy.shouldRetry(classifyFailure(result.status), stalled)) {
      file.writeFailed(describeStatus(result.status));
      ++failed_;
      c_.outcome.failed("download " + partition.name(), result.status);
      return;
    }
    ++retries_;
    // The delay step is at least 1, even after a progressed attempt has reset stalled to 0; a
    // false result from sleep ends the partition without counting it as failed.
    if (!sleeper.sleep(policy.delay(std::max(stalled, 1), sleeper.jitter()))) return;
  }
}

void DownloadCommand::drawProgress(double seconds) {
  if (!c_.progress.enabled()) return;
  const size_t done = done_;
  // Skipped partitions take no fetch time, so they are left out of the ETA's per-partition
  // average.
  const size_t fetched = done - skipped_;
  const uint64_t rate =
      seconds > 0 ? static_cast<uint64_t>(static_cast<double>(records_) / seconds) : 0;
  std::string text = "partitions " + std::to_string(done) + "/" + std::to_string(plan_.size()) +
                     " | " + groupDigits(records_) + " records | " + groupDigits(rate) + " rec/s";
  if (fetched > 0 && done < plan_.size()) {
    // E.g. 60 s with 10 fetched, 20 done and 50 planned gives 60 / 10 × 30 = 180 s.
    const double eta =
        seconds / static_cast<double>(fetched) * static_cast<double>(plan_.size() - done);
    text += " | ETA " + secondsText(eta, 0);
  }
  c_.progress.drawText(text);
}

void DownloadCommand::summarise(double seconds) {
  const size_t failed = failed_;
  // Partitions neither complete, skipped nor failed: those never started and those abandoned on
  // cancellation or refusal.
  const size_t notRun = plan_.size() - complete_ - skipped_ - failed;
  std::string line = "download: " + std::to_string(plan_.size()) +
                     " partitions: " + std::to_string(complete_) + " complete, " +
                     std::to_string(skipped_) + " already done, " + std::to_string(failed) +
                     " failed";
  if (notRun > 0) line += ", " + std::to_string(notRun) + " not done";
  line += "; " + groupDigits(records_) + " records in " + secondsText(seconds, 2);
  line += "; tie repair: " + groupDigits(repairRequests_) + " of " + groupDigits(requests_) +
          " requests, " + groupDigits(repaired_) + " records recovered";
  if (retries_ > 0) line += "; " + std::to_string(retries_.load()) + " retries";
  c_.io.err << line << std::endl;
  // Removed records are in the sidecars; say so here, where they are read.
  if (duplicates_ > 0) {
    c_.outcome.warn("duplicate records written once: " + groupDigits(duplicates_) +
                    " (\"duplicates\" in the sidecars)");
  }
  if (dropped_ > 0) {
    c_.outcome.warn("records outside the partitions' days left out: " + groupDigits(dropped_) +
                    " (\"dropped\" in the sidecars)");
  }
  if (unrecovered_ > 0) {
    c_.outcome.incomplete(std::to_string(unrecovered_) +
                          " times hold more records than one step brings; some are missing "
                          "(\"unrecovered\" in the sidecars)");
  }
  // A refusal also sets the cancel flag, so the resume hint is given only when refused_ is false.
  if (readCancelFlag(c_.interrupt.flag()) && !refused_) {
    c_.io.err << "orvex_cli: download stopped; run the same command again to resume" << std::endl;
  }
}

}  // namespace cli
}  // namespace orvex
