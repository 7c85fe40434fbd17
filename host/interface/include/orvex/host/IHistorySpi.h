// The host's callback interface for asynchronous history requests.
//
// The plug-in calls onReqData on a worker-pool thread, never concurrently for the batches of one
// request, and never deletes the object.
//
// Inside onReqData the host may issue requests and lookups. It may call init, connect, release or
// delete the IHistoryApi object there only in the batch with isLast of a request, and only when no
// other request is running (that request's reqData may still be returning on the host's thread).
// In any other batch its request is still running, and these calls are outside the contract. Such
// a call returns without waiting for the pools; every delivery already queued still arrives, in
// order. The host keeps this object until a release or delete called on one of its own threads
// (not inside onReqData) has returned: then no delivery is queued or running any more. (The batch
// with isLast ends a request's deliveries too, but a failed page request sends none.) An exception
// thrown by onReqData is logged by the plug-in and goes no further; the next batch is still
// delivered.
#pragma once

#include <cstdint>
#include <vector>

#include "orvex/host/Records.h"
#include "orvex/host/ResultStatus.h"

namespace orvex {

class IHistorySpi {
 public:
  virtual ~IHistorySpi() = default;  // slot 0

  // One batch of request `requestId`. `mtmValue` is 0 on the range path and the first page's
  // nameMaxMtm on the page path; `isLast` marks the batch that ends the request.
  virtual void onReqData(int32_t requestId, int64_t mtmValue, const std::vector<CloudTopic>& topics,
                         const ResultStatus& status, bool isLast) = 0;  // slot 1
};

}  // namespace orvex
