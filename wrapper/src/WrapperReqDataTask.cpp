/*
 * Runs one queued delivery: the task keeps the batch and status moved in at construction and hands
 * them to the host's IHistorySpi when a worker pool runs it.
 */
#include "wrapper/src/WrapperReqDataTask.h"

#include <utility>

namespace orvex {

WrapperReqDataTask::WrapperReqDataTask(bool last, int32_t id, int64_t mtm,
                                       std::vector<CloudTopic> batch, ResultStatus result,
                                       IHistorySpi* callback)
    : isLast(last),
      requestId(id),
      mtmValue(mtm),
      topics(std::move(batch)),
      status(std::move(result)),
      spi(callback) {}

WrapperReqDataTask::~WrapperReqDataTask() = default;

void WrapperReqDataTask::run() {
  // With a null spi the task does nothing, so its batch is dropped.
  if (spi == nullptr) return;
  spi->onReqData(requestId, mtmValue, topics, status, isLast);
}

}  // namespace orvex
