#include "PartitionWalk.h"

#include <algorithm>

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

}  // namespace

PartitionWalk::PartitionWalk(const Partition& partition, const std::string& spillPrefix,
                             uint64_t memoryBound)
    : partition_(partition), memoryBound_(memoryBound), pieces_(spillPrefix, memoryBound / 2) {
  slots_.emplace_back();
  slots_.back().walk = std::make_unique<SliceWalk>(partition.begin, partition.end);
}

PartitionWalk::Slot* PartitionWalk::longestIdle() {
  Slot* longest = nullptr;
  double most = -1;
  for (Slot& slot : slots_) {
    if (slot.stepping || slot.walk->done()) continue;
    // A slice not yet stepped may be long: its first answer tells.
    const double left = slot.walk->steps() == 0 ? kUnknownSteps : slot.walk->stepsLeft();
    if (left > most) {
      most = left;
      longest = &slot;
    }
  }
  return longest;
}

double PartitionWalk::idleStepsLeft() {
  const Slot* slot = longestIdle();
  if (slot == nullptr) return -1;
  return slot->walk->steps() == 0 ? kUnknownSteps : slot->walk->stepsLeft();
}

SliceWalk* PartitionWalk::startStep() {
  Slot* slot = longestIdle();
  if (slot == nullptr) return nullptr;
  slot->stepping = true;
  ++stepping_;
  return slot->walk.get();
}

void PartitionWalk::endStep(SliceWalk* slice) {
  Slot* slot = slotOf(slice);
  slot->stepping = false;
  --stepping_;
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
  slots_.emplace_back();
  slots_.back().walk = std::move(lower);
  ++splits_;
  return true;
}

PartitionWalk::Slot* PartitionWalk::slotOf(const SliceWalk* slice) {
  for (Slot& slot : slots_) {
    if (slot.walk.get() == slice) return &slot;
  }
  return nullptr;
}

uint64_t PartitionWalk::recordBytes() const {
  uint64_t total = 0;
  for (const Slot& slot : slots_) total += slot.held;
  return total;
}

uint64_t PartitionWalk::heldBytes() const { return recordBytes() + pieces_.heldBytes(); }

PartitionPieces& PartitionWalk::finish(PartitionStats& stats) {
  for (Slot& slot : slots_) {
    stats.requests += slot.walk->steps();
    stats.repaired += slot.walk->boundaryRecords();
    stats.unrecovered += slot.walk->unrecovered();
  }
  const PartitionPieces::Totals totals = pieces_.totals();
  stats.dropped = totals.dropped;
  stats.duplicates = totals.duplicates;
  return pieces_;
}

}  // namespace download
}  // namespace orvex
