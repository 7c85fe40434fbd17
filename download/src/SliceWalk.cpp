#include "SliceWalk.h"

#include <algorithm>
#include <iterator>

namespace orvex {
namespace download {

void SliceWalk::take(std::vector<TopicBody> records, int64_t asked) {
  ++steps_;
  const size_t n = records.size();
  const bool full = n >= kStepSize;
  const bool oneTime = full && records.front().time == records.back().time;
  // The previous step's records at `asked` come again, with any it had no room for.
  const size_t before = blocks_.empty() ? 0 : dropBoundary(asked);
  if (before > 0 && !oneTime) {
    const auto atAsked = std::count_if(records.begin(), records.end(),
                                       [asked](const TopicBody& r) { return r.time == asked; });
    if (static_cast<size_t>(atAsked) > before) boundaryRecords_ += atAsked - before;
  }
  const int64_t earliest = n > 0 ? records.front().time : lo_;
  if (full && !oneTime) stepSpan_ = records.back().time - earliest;
  dropBelowLo(records);
  count_ += records.size();
  if (!records.empty()) blocks_.push_back(std::move(records));
  if (!full || earliest < lo_) {
    done_ = true;  // the step reached the slice's lower end
  } else if (oneTime) {
    // More records may share this time than one step brings: keep these, go on before it.
    ++unrecovered_;
    done_ = earliest == lo_;
    cursor_ = earliest - 1;
  } else {
    cursor_ = earliest;
  }
}

void SliceWalk::dropBelowLo(std::vector<TopicBody>& records) const {
  const auto first = std::lower_bound(records.begin(), records.end(), lo_,
                                      [](const TopicBody& r, int64_t t) { return r.time < t; });
  records.erase(records.begin(), first);
}

size_t SliceWalk::dropBoundary(int64_t time) {
  std::vector<TopicBody>& newest = blocks_.back();
  const auto end = std::find_if(newest.begin(), newest.end(),
                                [time](const TopicBody& r) { return r.time != time; });
  const size_t dropped = static_cast<size_t>(end - newest.begin());
  newest.erase(newest.begin(), end);
  count_ -= dropped;
  if (newest.empty()) blocks_.pop_back();
  return dropped;
}

bool SliceWalk::split(SliceWalk& lower, double keepSteps) {
  if (done_ || cursor_ - lo_ < 2) return false;
  // The density is known just below the cursor, not further down, where the day may have gaps:
  // keep about `keepSteps` at that density (at most half of what is left) and hand the rest
  // over, so that the new slice's first step finds the records below any gap.
  const int64_t half = (cursor_ - lo_) / 2;
  const double keep = keepSteps * static_cast<double>(stepSpan_);
  const int64_t kept = keep >= 1 && keep < static_cast<double>(half) ? static_cast<int64_t>(keep)
                                                                      : half;
  const int64_t middle = cursor_ - kept + 1;
  lower = SliceWalk(lo_, middle - 1);
  lo_ = middle;
  return true;
}

double SliceWalk::stepsLeft() const {
  if (done_ || stepSpan_ <= 0) return 0;
  return static_cast<double>(cursor_ - lo_) / static_cast<double>(stepSpan_);
}

std::vector<TopicBody> SliceWalk::records() {
  std::vector<TopicBody> out;
  out.reserve(count_);
  for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
    std::move(block->begin(), block->end(), std::back_inserter(out));
  }
  blocks_.clear();
  count_ = 0;
  return out;
}

}  // namespace download
}  // namespace orvex
