// The walk over one partition's span: one or more slices (SliceWalk) that meet exactly, walked
// at the same time, and the partition's lines once every slice has reached its lower end.
//
// A slice is split only while the partition's extra requests stay within its budget: every slice
// ends in one step that is not full, so each split costs about one request over a single walk;
// the budget is a small share of the steps the first answers let one expect.
//
// Not thread-safe: the owner serialises calls. A SliceWalk handed out by idleSlice() stays at its
// address while the partition lives.
#pragma once

#include <memory>
#include <vector>

#include "PartitionFile.h"
#include "PartitionPieces.h"
#include "PartitionPlan.h"
#include "SliceWalk.h"

namespace orvex {
namespace download {

class PartitionWalk {
 public:
  // The pieces of text beyond `memoryBound` bytes go to a file at `spillPrefix`.
  PartitionWalk(const Partition& partition, const std::string& spillPrefix, uint64_t memoryBound);

  // The slice with the most steps left of those neither done nor stepping, marked as stepping;
  // null when there is none.
  SliceWalk* startStep();
  // The steps left of the slice startStep() would give, kUnknownSteps when it has not stepped
  // yet; -1 when there is none.
  double idleStepsLeft();
  static constexpr double kUnknownSteps = 1e9;
  // The step of `slice` has ended (its answer taken, or failed).
  void endStep(SliceWalk* slice);
  int stepping() const { return stepping_; }
  bool done() const;

  // Splits the slice with the most steps left, when that is worth a request and the budget allows;
  // the new slice is idle.
  bool split();
  // The most steps any one slice has left (0 when unknown): how much a split would gain.
  double stepsLeft() const;

  // After a step of `slice` passed: its lines when it is done, or when the records held by the
  // partition's slices have passed half the memory bound, its records so far (SliceWalk::cut).
  // The text is made outside the owner's lock (`unlock` and `lock` are called around it), while
  // other slices are walked; the slice is still marked stepping, so nothing else touches its
  // records. Returns an empty text, or what went wrong with the spill file.
  template <typename Unlocked>
  std::string afterStep(SliceWalk* slice, Unlocked&& unlocked);
  // Bytes of records and text held in memory.
  uint64_t heldBytes() const;
  // The walk's counts; the pieces, which hold the lines of every slice once done(), for the
  // data file.
  PartitionPieces& finish(PartitionStats& stats);
  const Partition& partition() const { return partition_; }

 private:
  struct Slot {
    std::unique_ptr<SliceWalk> walk;
    bool stepping = false;
    size_t held = 0;  // the walk's heldBytes() when last seen under the owner's lock
  };

  Slot* longestIdle();
  Slot* slotOf(const SliceWalk* slice);
  uint64_t recordBytes() const;

  Partition partition_;
  std::vector<Slot> slots_;
  int stepping_ = 0;
  int splits_ = 0;
  double expected_ = 0;  // the most steps the walk was expected to take
  uint64_t memoryBound_;
  PartitionPieces pieces_;
};

template <typename Unlocked>
std::string PartitionWalk::afterStep(SliceWalk* slice, Unlocked&& unlocked) {
  Slot* slot = slotOf(slice);
  slot->held = slice->heldBytes();
  const bool done = slice->done();
  if (!done && (slot->held == 0 || recordBytes() <= memoryBound_ / 2)) return "";
  std::string error;
  unlocked([&] {
    SliceLines lines = done ? slice->lines(partition_.begin, partition_.end)
                            : slice->cut(partition_.begin, partition_.end);
    error = pieces_.add(std::move(lines));
  });
  // Found again: other slices may have been added while unlocked.
  slotOf(slice)->held = 0;
  return error;
}

}  // namespace download
}  // namespace orvex
