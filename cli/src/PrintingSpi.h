// The command line's IHistorySpi: hands each delivered batch to the record sink and notes the
// batches that end a request. A batch's status is not printed here: the request's result, which
// reqData returns, carries the failure.
//
// Thread-safe: batches may arrive on several worker-pool threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "RecordSink.h"
#include "orvex/host/IHistorySpi.h"

namespace orvex {
namespace cli {

class PrintingSpi : public IHistorySpi {
 public:
  // `sink` must outlive every delivery.
  explicit PrintingSpi(RecordSink& sink) : sink_(sink) {}

  void onReqData(int32_t requestId, int64_t mtmValue, const std::vector<CloudTopic>& topics,
                 const ResultStatus& status, bool isLast) override;

  // Batches delivered with isLast set, so far.
  uint64_t lastBatches() const { return lastBatches_.load(); }

  // Called once, from a delivery, when a batch with records equals one delivered before (a page
  // walk going round); that batch and all later ones are not printed.
  void setOnRepeat(std::function<void()> hook) { onRepeat_ = std::move(hook); }
  bool repeated() const { return repeated_.load(); }

 private:
  RecordSink& sink_;
  std::atomic<uint64_t> lastBatches_{0};
  std::function<void()> onRepeat_;
  std::mutex mutex_;
  std::set<std::pair<uint64_t, size_t>> seen_;  // fingerprint and size of each batch
  std::atomic<bool> repeated_{false};
};

}  // namespace cli
}  // namespace orvex
