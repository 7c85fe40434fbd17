// One target's records over a time range, newest step first, through the synchronous range
// lookup (IHistoryApi::getData, one request of at most 1000 records per step). Each step asks up
// to and including the previous step's earliest time, and of the records at that time hands on
// only those not handed on before, so records sharing a step boundary's time are neither lost nor
// repeated. Only a step whose 1000 records all share one time cannot tell whether more exist
// there; such times are counted.
//
// Runs on the calling thread; `onBatch` is called there, once per step that brought records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orvex/download/Export.h"
#include "orvex/host/IHistoryApi.h"

namespace orvex {
namespace download {

struct RangeWalkResult {
  ResultStatus status;        // of the last request
  uint64_t steps = 0;         // requests made
  uint64_t records = 0;       // handed on
  uint64_t unrecovered = 0;   // times holding 1000 records or more
  bool reachedBegin = false;  // the walk got to the range's beginning: nothing older is left
};

// Walks `target`'s records of `key` in [begin, end], at most `maxCount` of them (the newest),
// until the cancel flag is set. Each batch is ascending by time.
ORVEX_DOWNLOAD_API RangeWalkResult walkRange(IHistoryApi& api, const std::string& key,
                                             const std::string& target, int64_t begin, int64_t end,
                                             uint64_t maxCount, const bool& cancel,
                                             const std::function<void(CloudTopic&)>& onBatch);

}  // namespace download
}  // namespace orvex
