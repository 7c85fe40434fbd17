/*
 * Walks [begin, end] with a StepCursor, asking for one step at a time until maxCount records are
 * taken, cancel is set, a call fails or the cursor reaches begin. Each batch, trimmed to the room
 * left, goes to onBatch; the result carries the steps, the last status and the cursor's
 * unrecovered count.
 */
#include "orvex/download/RangeWalk.h"

#include "StepCursor.h"

namespace orvex {
namespace download {

RangeWalkResult walkRange(IHistoryApi& api, const std::string& key, const std::string& target,
                          int64_t begin, int64_t end, uint64_t maxCount, const bool& cancel,
                          const std::function<void(CloudTopic&)>& onBatch) {
  RangeWalkResult result;
  StepCursor cursor(begin, end);
  while (result.records < maxCount && !readCancelFlag(cancel)) {
    CloudTopic answer;
    result.status = api.getData(TopicKey{target, key}, cursor.stepBegin(), cursor.stepEnd(),
                                static_cast<int32_t>(StepCursor::kStepSize), answer);
    ++result.steps;
    if (!result.status.ok()) break;
    cursor.take(answer.bodies);
    // The newest are kept: the oldest of the batch go.
    const uint64_t room = maxCount - result.records;
    if (answer.bodies.size() > room) {
      answer.bodies.erase(answer.bodies.begin(),
                          answer.bodies.end() - static_cast<std::ptrdiff_t>(room));
    }
    result.records += answer.bodies.size();
    if (!answer.bodies.empty()) onBatch(answer);
    if (cursor.done()) {
      result.reachedBegin = true;
      break;
    }
  }
  result.unrecovered = cursor.unrecovered();
  return result;
}

}  // namespace download
}  // namespace orvex
