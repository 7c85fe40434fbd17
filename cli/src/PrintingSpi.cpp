/*
 * Forwards each delivered batch to the sink and counts the final ones, optionally suppressing
 * output once a page walk starts delivering batches it has already seen.
 */
#include "PrintingSpi.h"

namespace orvex {
namespace cli {

namespace {

// FNV-1a over every field of the batch.
std::pair<uint64_t, size_t> fingerprint(const std::vector<CloudTopic>& topics) {
  uint64_t hash = 1469598103934665603ULL;
  size_t records = 0;
  const auto mix = [&hash](const void* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      hash = (hash ^ static_cast<const unsigned char*>(bytes)[i]) * 1099511628211ULL;
    }
  };
  for (const CloudTopic& topic : topics) {
    mix(topic.target.data(), topic.target.size());
    for (const TopicBody& r : topic.bodies) {
      mix(&r.time, sizeof r.time);
      mix(&r.value, sizeof r.value);
      mix(r.data.data(), r.data.size());
      ++records;
    }
  }
  // Two batches match only when both the hash and the record count agree.
  return {hash, records};
}

}  // namespace

void PrintingSpi::onReqData(int32_t /*requestId*/, int64_t /*mtmValue*/,
                            const std::vector<CloudTopic>& topics, const ResultStatus& /*status*/,
                            bool isLast) {
  // Final batches are never checked and are always printed and counted. Empty batches are never
  // recorded, so they cannot count as a repeat, and exchange() lets only the first thread to see a
  // repeat run the hook.
  if (onRepeat_ && !isLast) {
    const auto print = fingerprint(topics);
    std::lock_guard<std::mutex> lock(mutex_);
    if (repeated_ || (print.second > 0 && !seen_.insert(print).second)) {
      if (!repeated_.exchange(true)) onRepeat_();
      return;
    }
  }
  sink_.write(topics);
  if (isLast) ++lastBatches_;
}

}  // namespace cli
}  // namespace orvex
