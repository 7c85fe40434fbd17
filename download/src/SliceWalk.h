// The walk over one slice [lo, hi] of a partition's span: backwards from hi in steps of at most
// 1000 records, each step asking up to and including the previous step's earliest time, so that
// records sharing that time are fetched whole by the next step; what the next step brings at that
// time replaces what the step before had. Only a step whose 1000 records all share one time cannot
// be completed this way: that time is counted (`unrecovered`) and the walk goes on before it.
//
// The slice's lower end may be raised while a step is out (split()); records below it are then
// left to the new slice, so slices meet exactly.
//
// Not thread-safe: the owner serialises calls.
#pragma once

#include <cstdint>
#include <vector>

#include "orvex/host/Records.h"

namespace orvex {
namespace download {

class SliceWalk {
 public:
  static constexpr size_t kStepSize = 1000;

  SliceWalk(int64_t lo, int64_t hi) : lo_(lo), hi_(hi), cursor_(hi) {}

  // The next step's bounds, inclusive.
  int64_t stepBegin() const { return lo_; }
  int64_t stepEnd() const { return cursor_; }
  // Takes the answer of the step asked for [stepBegin(), `asked`], records ascending by time.
  void take(std::vector<TopicBody> records, int64_t asked);
  bool done() const { return done_; }

  // Hands [lo, m - 1] of what is left to a new walk and keeps [m, cursor], about `keepSteps` at
  // the last full step's density and at most half; false when what is left is too short.
  bool split(SliceWalk& lower, double keepSteps);
  // How many more steps the walk would take at the density of its last full step; 0 when unknown.
  double stepsLeft() const;

  int64_t lo() const { return lo_; }
  // The records walked so far, ascending; call once, when done.
  std::vector<TopicBody> records();
  uint64_t recordCount() const { return count_; }
  uint64_t steps() const { return steps_; }
  uint64_t unrecovered() const { return unrecovered_; }
  // Records that a walk ending each step just before its earliest time would have missed.
  uint64_t boundaryRecords() const { return boundaryRecords_; }

 private:
  void dropBelowLo(std::vector<TopicBody>& records) const;
  // Removes the previous step's records at `time` (at the front of the newest block); returns
  // how many.
  size_t dropBoundary(int64_t time);

  int64_t lo_;
  int64_t hi_;
  int64_t cursor_;
  bool done_ = false;
  std::vector<std::vector<TopicBody>> blocks_;  // newest first, each ascending
  uint64_t count_ = 0;
  uint64_t steps_ = 0;
  uint64_t unrecovered_ = 0;
  uint64_t boundaryRecords_ = 0;
  int64_t stepSpan_ = 0;  // time covered by the last full step
};

}  // namespace download
}  // namespace orvex
