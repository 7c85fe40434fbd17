#include "PartitionWalk.h"

#include <algorithm>
#include <iterator>

#include "RecordOrder.h"

namespace orvex {
namespace download {
namespace {

// A split pays when each half keeps a few steps; and at most one split per this many expected
// steps, so that the requests stay within a few percent of a single walk's.
constexpr double kMinStepsToSplit = 20;
constexpr double kStepsPerSplit = 20;
// A slice split off keeps about this many steps, a length at which its last, short step costs
// little.
constexpr double kStepsPerSlice = 10;

bool same(const TopicBody& a, const TopicBody& b) {
  return a.time == b.time && valueBits(a.value) == valueBits(b.value) && a.data == b.data;
}

// Orders records that arrive ascending by time: only runs sharing one time are sorted, unless
// the times themselves are out of order.
void order(std::vector<TopicBody>& records) {
  const auto byTime = [](const TopicBody& a, const TopicBody& b) { return a.time < b.time; };
  if (!std::is_sorted(records.begin(), records.end(), byTime)) {
    std::sort(records.begin(), records.end(), before);
    return;
  }
  for (auto run = records.begin(); run != records.end();) {
    const auto end = std::find_if(run, records.end(),
                                  [t = run->time](const TopicBody& r) { return r.time != t; });
    if (end - run > 1 && !std::is_sorted(run, end, before)) std::sort(run, end, before);
    run = end;
  }
}

}  // namespace

PartitionWalk::PartitionWalk(const Partition& partition) : partition_(partition) {
  slots_.push_back(Slot{std::make_unique<SliceWalk>(partition.begin, partition.end)});
}

SliceWalk* PartitionWalk::startStep() {
  for (Slot& slot : slots_) {
    if (slot.stepping || slot.walk->done()) continue;
    slot.stepping = true;
    ++stepping_;
    return slot.walk.get();
  }
  return nullptr;
}

void PartitionWalk::endStep(SliceWalk* slice) {
  for (Slot& slot : slots_) {
    if (slot.walk.get() != slice) continue;
    slot.stepping = false;
    --stepping_;
  }
}

bool PartitionWalk::done() const {
  return std::all_of(slots_.begin(), slots_.end(),
                     [](const Slot& slot) { return slot.walk->done() && !slot.stepping; });
}

double PartitionWalk::stepsLeft() const {
  double most = 0;
  for (const Slot& slot : slots_) most = std::max(most, slot.walk->stepsLeft());
  return most;
}

bool PartitionWalk::split() {
  double expected = 0;
  SliceWalk* widest = nullptr;
  for (const Slot& slot : slots_) {
    const double left = slot.walk->stepsLeft();
    expected += static_cast<double>(slot.walk->steps()) + left;
    if (widest == nullptr || left > widest->stepsLeft()) widest = slot.walk.get();
  }
  // The budget follows the most steps expected so far: later answers showing a sparser day do
  // not take back splits that the first ones allowed.
  expected_ = std::max(expected_, expected);
  if (widest == nullptr || widest->stepsLeft() < kMinStepsToSplit ||
      splits_ + 1 > static_cast<int>(expected_ / kStepsPerSplit)) {
    return false;
  }
  auto lower = std::make_unique<SliceWalk>(0, 0);
  if (!widest->split(*lower, kStepsPerSlice)) return false;
  slots_.push_back(Slot{std::move(lower)});
  ++splits_;
  return true;
}

std::vector<TopicBody> PartitionWalk::records(PartitionStats& stats) {
  std::sort(slots_.begin(), slots_.end(),
            [](const Slot& a, const Slot& b) { return a.walk->lo() < b.walk->lo(); });
  size_t count = 0;
  for (const Slot& slot : slots_) count += slot.walk->recordCount();
  std::vector<TopicBody> records;
  records.reserve(count);
  for (Slot& slot : slots_) {
    std::vector<TopicBody> part = slot.walk->records();
    std::move(part.begin(), part.end(), std::back_inserter(records));
    stats.requests += slot.walk->steps();
    stats.repaired += slot.walk->boundaryRecords();
    stats.unrecovered += slot.walk->unrecovered();
  }
  order(records);
  const size_t total = records.size();
  const auto first = std::lower_bound(records.begin(), records.end(), partition_.begin,
                                      [](const TopicBody& r, int64_t t) { return r.time < t; });
  const auto last = std::upper_bound(first, records.end(), partition_.end,
                                     [](int64_t t, const TopicBody& r) { return t < r.time; });
  records.erase(last, records.end());
  records.erase(records.begin(), first);
  const size_t inside = records.size();
  records.erase(std::unique(records.begin(), records.end(), same), records.end());
  stats.dropped = total - inside;
  stats.duplicates = inside - records.size();
  return records;
}

}  // namespace download
}  // namespace orvex
