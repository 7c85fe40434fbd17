#include "orvex/download/RangeWalk.h"

#include <algorithm>
#include <iterator>

#include "RecordOrder.h"

namespace orvex {
namespace download {
namespace {

constexpr size_t kStep = 1000;

// The records of `group` (all at one time) that `seen` does not hold, each seen record matching
// one.
std::vector<TopicBody> unseen(std::vector<TopicBody> group, std::vector<TopicBody> seen) {
  std::sort(group.begin(), group.end(), beforeAtOneTime);
  std::sort(seen.begin(), seen.end(), beforeAtOneTime);
  std::vector<TopicBody> out;
  std::set_difference(group.begin(), group.end(), seen.begin(), seen.end(), std::back_inserter(out),
                      beforeAtOneTime);
  return out;
}

}  // namespace

RangeWalkResult walkRange(IHistoryApi& api, const std::string& key, const std::string& target,
                          int64_t begin, int64_t end, uint64_t maxCount, const bool& cancel,
                          const std::function<void(CloudTopic&)>& onBatch) {
  RangeWalkResult result;
  int64_t cursor = end;
  std::vector<TopicBody> handedAtCursor;  // the records at the cursor already handed on
  while (result.records < maxCount && !readCancelFlag(cancel)) {
    CloudTopic answer;
    result.status =
        api.getData(TopicKey{target, key}, begin, cursor, static_cast<int32_t>(kStep), answer);
    ++result.steps;
    if (!result.status.ok()) break;
    const std::vector<TopicBody> got = std::move(answer.bodies);
    const size_t n = got.size();
    const bool oneTime = n >= kStep && got.front().time == got.back().time;
    const int64_t earliest = n > 0 ? got.front().time : begin;
    // The records at the cursor come again, with any the step before had no room for.
    const auto atCursor = std::find_if(got.begin(), got.end(),
                                       [cursor](const TopicBody& r) { return r.time == cursor; });
    answer.bodies.assign(got.begin(), atCursor);
    const std::vector<TopicBody> fresh =
        unseen(std::vector<TopicBody>(atCursor, got.end()), handedAtCursor);
    answer.bodies.insert(answer.bodies.end(), fresh.begin(), fresh.end());
    // The newest are kept: the oldest of the batch go.
    const uint64_t room = maxCount - result.records;
    if (answer.bodies.size() > room) {
      answer.bodies.erase(answer.bodies.begin(),
                          answer.bodies.end() - static_cast<std::ptrdiff_t>(room));
    }
    result.records += answer.bodies.size();
    if (!answer.bodies.empty()) onBatch(answer);
    if (oneTime) ++result.unrecovered;
    if (n < kStep || earliest < begin || (oneTime && earliest == begin)) {
      result.reachedBegin = true;
      break;
    }
    handedAtCursor.clear();
    if (oneTime) {
      cursor = earliest - 1;
    } else {
      cursor = earliest;
      for (const TopicBody& r : got) {
        if (r.time != earliest) break;
        handedAtCursor.push_back(r);
      }
    }
  }
  return result;
}

}  // namespace download
}  // namespace orvex
