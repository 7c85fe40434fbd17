// One pending delivery of a batch to the host's IHistorySpi. Holds its own copies of the batch
// and the status; run once by a worker pool.
#pragma once

#include <cstdint>
#include <vector>

#include "orvex/host/IHistorySpi.h"
#include "orvex/host/Records.h"
#include "orvex/host/ResultStatus.h"
#include "orvex/runtime/IQuoteTask.h"

namespace orvex {

class WrapperReqDataTask : public IQuoteTask {
 public:
  WrapperReqDataTask(bool isLast, int32_t requestId, int64_t mtmValue,
                     std::vector<CloudTopic> topics, ResultStatus status, IHistorySpi* spi);
  ~WrapperReqDataTask() override;

  // Calls spi->onReqData(requestId, mtmValue, topics, status, isLast).
  void run() override;

  bool isLast;
  int32_t requestId;
  int64_t mtmValue;
  std::vector<CloudTopic> topics;
  ResultStatus status;
  IHistorySpi* spi;  // not owned
};

}  // namespace orvex
