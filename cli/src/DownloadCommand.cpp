#include "DownloadCommand.h"

namespace orvex {
namespace cli {

void DownloadCommand::run() {
  download::Downloader downloader(c_.api, engineOptions(), c_.interrupt.flag());
  const std::string problem = downloader.check();
  if (!problem.empty()) {
    c_.outcome.error("download: " + problem);
    return;
  }
  download::DownloadCallbacks callbacks;
  callbacks.onPartition = [this](const download::PartitionEvent& e) { reportPartition(e); };
  callbacks.onProgress = [this](const download::DownloadSummary& s) { drawProgress(s); };
  const download::DownloadSummary summary = downloader.run(callbacks);
  c_.progress.finish();
  summarise(summary);
}

download::DownloadOptions DownloadCommand::engineOptions() const {
  const CliOptions& o = c_.options;
  download::DownloadOptions options;
  options.outDir = o.outDir;
  options.key = o.args.at(0);
  options.targets.assign(o.args.begin() + 1, o.args.end());
  options.beginTime = o.beginTime;
  options.endTime = o.endTime;
  options.jobs = o.jobs;
  options.retries = o.retries;
  options.gzip = o.gzip;
  options.shardIndex = o.shardIndex;
  options.shardCount = o.shardCount;
  return options;
}

void DownloadCommand::reportPartition(const download::PartitionEvent& event) {
  if (event.state != download::PartitionState::Failed) return;
  if (!event.error.empty()) {
    // A partition whose file could not be written is a failed partition, as one the service
    // failed: the others are complete.
    c_.outcome.incomplete("download " + event.name + ": " + event.error);
  } else {
    c_.outcome.failed("download " + event.name, event.status);
  }
}

void DownloadCommand::drawProgress(const download::DownloadSummary& progress) {
  if (!c_.progress.enabled()) return;
  const size_t fetched = progress.done - progress.alreadyDone;
  const uint64_t rate =
      progress.seconds > 0
          ? static_cast<uint64_t>(static_cast<double>(progress.records) / progress.seconds)
          : 0;
  std::string text = "partitions " + std::to_string(progress.done) + "/" +
                     std::to_string(progress.partitions) + " | " + groupDigits(progress.records) +
                     " records | " + groupDigits(rate) + " rec/s";
  if (fetched > 0 && progress.done < progress.partitions) {
    const double eta = progress.seconds / static_cast<double>(fetched) *
                       static_cast<double>(progress.partitions - progress.done);
    text += " | ETA " + secondsText(eta, 0);
  }
  c_.progress.drawText(text);
}

void DownloadCommand::summarise(const download::DownloadSummary& s) {
  const size_t notRun = s.partitions - s.complete - s.alreadyDone - s.failed;
  std::string line = "download: " + std::to_string(s.partitions) +
                     " partitions: " + std::to_string(s.complete) + " complete, " +
                     std::to_string(s.alreadyDone) + " already done, " + std::to_string(s.failed) +
                     " failed";
  if (notRun > 0) line += ", " + std::to_string(notRun) + " not done";
  line += "; " + groupDigits(s.records) + " records in " + secondsText(s.seconds, 2);
  line += "; " + groupDigits(s.requests) + " requests";
  if (s.repaired > 0) line += ", " + groupDigits(s.repaired) + " tied records at step boundaries";
  if (s.retries > 0) line += "; " + std::to_string(s.retries) + " retries";
  c_.io.err << line << std::endl;
  // Removed records are in the sidecars; say so here, where they are read.
  if (s.duplicates > 0) {
    c_.outcome.warn("duplicate records written once: " + groupDigits(s.duplicates) +
                    " (\"duplicates\" in the sidecars)");
  }
  if (s.dropped > 0) {
    c_.outcome.warn("records outside the partitions' days left out: " + groupDigits(s.dropped) +
                    " (\"dropped\" in the sidecars)");
  }
  if (s.unrecovered > 0) {
    c_.outcome.incomplete(groupDigits(s.unrecovered) +
                          " times hold 1,000 records or more, all that one request brings; more "
                          "may exist at those times (\"unrecovered\" in the sidecars)");
  }
  if (s.cancelled && !s.refused) {
    c_.io.err << "orvex_cli: download stopped; run the same command again to resume" << std::endl;
  }
}

}  // namespace cli
}  // namespace orvex
