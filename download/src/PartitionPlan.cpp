/*
 * Builds one shard's partitions by walking every target and every UTC day touched by [beginTime,
 * endTime], numbering them all in that order and keeping those whose number modulo shardCount
 * equals shardIndex; each span is its day clipped to the requested range.
 */
#include "PartitionPlan.h"

#include <algorithm>
#include <climits>

#include "orvex/download/TimeText.h"

namespace orvex {
namespace download {
namespace {

// Rounds toward negative infinity: floorDiv(-1, kDayNs) is -1, so a time just before the epoch
// falls on the previous day where plain division gives 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::vector<Partition> PartitionPlan::build(const DownloadOptions& options) {
  std::vector<Partition> plan;
  const std::string& key = options.key;
  const int64_t firstDay = floorDiv(options.beginTime, kDayNs);
  const int64_t lastDay = floorDiv(options.endTime, kDayNs);
  size_t index = 0;
  for (const std::string& target : options.targets) {
    for (int64_t day = firstDay; day <= lastDay; ++day, ++index) {
      // index advances for every day, kept or skipped, so each partition has the same number in
      // every shard.
      if (static_cast<int64_t>(index % options.shardCount) != options.shardIndex) continue;
      Partition p;
      p.index = index;
      p.key = key;
      p.target = target;
      p.day = formatIso(day * kDayNs).substr(0, 10);
      p.begin = std::max(options.beginTime, day * kDayNs);
      const int64_t start = day * kDayNs;
      // The last day of the 64-bit range ends at its largest value.
      const bool lastOfRange = start > INT64_MAX - (kDayNs - 1);
      p.end = lastOfRange ? options.endTime : std::min(options.endTime, start + kDayNs - 1);
      plan.push_back(p);
    }
  }
  return plan;
}

}  // namespace download
}  // namespace orvex
