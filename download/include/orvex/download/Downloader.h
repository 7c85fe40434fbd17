// The download engine: a large history fetched as partitions (key, target, UTC day) into
// DIR/KEY/TARGET/YYYY-MM-DD.csv.gz (or .csv) with a sidecar YYYY-MM-DD.meta.json each, through a
// connected IHistoryApi that the caller owns. Resumable (complete partitions are skipped), retried,
// and stopped at once when the service refuses the credentials.
//
// Each partition (a UTC day) is walked through the synchronous range lookup (getData), one request
// of at most 1000 records per step, each step asking up to and including the previous step's
// earliest time so that records sharing it come once; a day far from its beginning is split into
// time slices walked at once. `jobs` bounds the requests in flight over all partitions and slices.
//
// One Downloader runs one download at a time; run() blocks the calling thread and calls the
// callbacks from its own threads (one call at a time is not promised: make them thread-safe).
// The IHistoryApi must have been given init() and connect(); no worker pool is used.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orvex/download/Export.h"
#include "orvex/host/IHistoryApi.h"

namespace orvex {
namespace download {

struct DownloadOptions {
  std::string outDir;
  std::string key;
  std::vector<std::string> targets;
  int64_t beginTime = 0;   // nanoseconds since 1970, inclusive
  int64_t endTime = 0;     // inclusive
  int32_t jobs = 4;        // partitions worked on at once
  int32_t retries = 3;     // failed attempts in a row that brought nothing, before giving up
  bool gzip = true;        // .csv.gz at the fastest level, or .csv
  int32_t shardIndex = 0;  // only the partitions whose number modulo shardCount is shardIndex
  int32_t shardCount = 1;
  // Bytes of records and text one partition holds in memory, about; beyond it, its text goes
  // to a file next to the partition until the partition is written.
  uint64_t memoryBound = 256ull << 20;
};

enum class PartitionState { Complete, AlreadyDone, Failed };

// One partition finished.
struct PartitionEvent {
  std::string name;      // "KEY/TARGET/YYYY-MM-DD"
  std::string dataPath;  // its data file
  PartitionState state = PartitionState::Complete;
  uint64_t records = 0;  // written (Complete)
  // Failed by the service: its last status; failed here (a file that could not be written):
  // `error` says what went wrong and `status` is OK.
  ResultStatus status;
  std::string error;
};

// The whole download so far, or at its end.
struct DownloadSummary {
  size_t partitions = 0;  // in this shard's plan
  size_t done = 0;        // finished, whatever the state
  size_t complete = 0;
  size_t alreadyDone = 0;
  size_t failed = 0;
  uint64_t records = 0;      // written in this run
  uint64_t requests = 0;     // service calls of the complete partitions
  uint64_t repaired = 0;     // records at step boundaries that a bare walk would have missed
  uint64_t unrecovered = 0;  // times holding as many records as one step brings, or more
  uint64_t duplicates = 0;   // exact duplicates written once
  uint64_t dropped = 0;      // records outside their partition's day
  uint64_t retries = 0;
  uint64_t peakHeldBytes = 0;  // the most bytes one partition held in memory at once
  bool refused = false;        // the service refused the credentials (401, 403): everything stopped
  bool cancelled = false;      // the cancel flag stopped the download (refused or not)
  double seconds = 0;
  std::vector<PartitionEvent> failures;  // in the order they happened
};

struct DownloadCallbacks {
  // After each partition, from the thread that ran it.
  std::function<void(const PartitionEvent&)> onPartition;
  // About every 100 ms while the download runs, and once at its end, from run()'s thread.
  std::function<void(const DownloadSummary&)> onProgress;
};

class ORVEX_DOWNLOAD_API Downloader {
 public:
  // `cancel` is the requests' cancel flag (orvex/host/CancelFlag.h): setting it stops the download
  // after the service calls in progress, and the engine sets it itself when the service refuses.
  // `api` and `cancel` must outlive the Downloader.
  Downloader(IHistoryApi& api, DownloadOptions options, bool& cancel);
  ~Downloader();

  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Empty when the options can run, otherwise one line saying what is wrong.
  std::string check() const;
  // Downloads every partition not yet complete. Call once.
  DownloadSummary run(const DownloadCallbacks& callbacks = {});

 private:
  class Run;

  IHistoryApi& api_;
  DownloadOptions options_;
  bool& cancel_;
};

}  // namespace download
}  // namespace orvex
