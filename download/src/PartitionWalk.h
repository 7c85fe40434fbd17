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
#include "PartitionPlan.h"
#include "SliceWalk.h"

namespace orvex {
namespace download {

class PartitionWalk {
 public:
  explicit PartitionWalk(const Partition& partition);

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

  // Keeps the lines of `slice`, done and still stepping, made outside the owner's lock so that
  // the text is made while other slices are walked.
  void keep(SliceWalk* slice, SliceLines lines);
  // Every slice's lines, in the order of their times, and the walk's counts. Call once, when
  // done().
  std::vector<SliceLines> lines(PartitionStats& stats);
  const Partition& partition() const { return partition_; }

 private:
  struct Slot {
    std::unique_ptr<SliceWalk> walk;
    bool stepping = false;
    bool kept = false;
    SliceLines lines;
  };

  Slot* longestIdle();

  Partition partition_;
  std::vector<Slot> slots_;
  int stepping_ = 0;
  int splits_ = 0;
  double expected_ = 0;  // the most steps the walk was expected to take
};

}  // namespace download
}  // namespace orvex
