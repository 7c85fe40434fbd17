/*
 * Advances a walk downward through time from the answers of successive steps. take() learns the
 * step span from full answers, keeps only the records at the cursor time that the previous step
 * did not already bring, drops those below lo_, and then either ends the walk or moves the cursor.
 * The records at the earliest time of a full answer are remembered so that a repeat of that time
 * in the next answer adds only what is new.
 */
#include "StepCursor.h"

#include <algorithm>
#include <iterator>

#include "RecordOrder.h"

namespace orvex {
namespace download {
namespace {

// The records of `group` (all at one time) that `seen` does not hold, each seen record matching
// one.
std::vector<TopicBody> unseen(std::vector<TopicBody> group, std::vector<TopicBody> seen) {
  // Both sorted in one order so set_difference removes one group record per matching seen record:
  // group {a, a, b} less seen {a} gives {a, b}.
  std::sort(group.begin(), group.end(), beforeAtOneTime);
  std::sort(seen.begin(), seen.end(), beforeAtOneTime);
  std::vector<TopicBody> out;
  std::set_difference(std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()),
                      seen.begin(), seen.end(), std::back_inserter(out), beforeAtOneTime);
  return out;
}

}  // namespace

void StepCursor::take(std::vector<TopicBody>& records) {
  ++steps_;
  const size_t n = records.size();
  const bool full = n >= kStepSize;
  const bool oneTime = full && records.front().time == records.back().time;
  const int64_t earliest = n > 0 ? records.front().time : lo_;
  if (full && !oneTime) stepSpan_ = records.back().time - earliest;
  if (!seenAtCursor_.empty()) {
    const auto atCursor = std::find_if(records.begin(), records.end(),
                                       [this](const TopicBody& r) { return r.time == cursor_; });
    std::vector<TopicBody> fresh =
        unseen(std::vector<TopicBody>(std::make_move_iterator(atCursor),
                                      std::make_move_iterator(records.end())),
               std::move(seenAtCursor_));
    if (!oneTime) boundaryRecords_ += fresh.size();
    records.erase(atCursor, records.end());
    std::move(fresh.begin(), fresh.end(), std::back_inserter(records));
  }
  seenAtCursor_.clear();
  const auto first = std::lower_bound(records.begin(), records.end(), lo_,
                                      [](const TopicBody& r, int64_t t) { return r.time < t; });
  records.erase(records.begin(), first);
  // An answer short of a full step, or one reaching below lo_, means nothing lies further down.
  if (!full || earliest < lo_) {
    done_ = true;
  } else if (oneTime) {
    // More records may share this time than one step brings: keep these, go on before it.
    ++unrecovered_;
    done_ = earliest == lo_;
    cursor_ = earliest - 1;
  } else {
    cursor_ = earliest;
    for (const TopicBody& r : records) {
      if (r.time != earliest) break;
      seenAtCursor_.push_back(r);
    }
  }
}

}  // namespace download
}  // namespace orvex
