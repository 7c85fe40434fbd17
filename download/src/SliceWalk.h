// The walk over one slice [lo, hi] of a partition's span (StepCursor's tie-safe steps), and the
// slice's lines of the data file once it is done.
//
// The slice's lower end may be raised while a step is out (split()); records below it are then
// left to the new slice, so slices meet exactly.
//
// Not thread-safe: the owner serialises calls; lines() may run outside the owner's lock once
// done() is true, as nothing else touches the slice's records then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StepCursor.h"
#include "orvex/host/Records.h"

namespace orvex {
namespace download {

// One slice's lines of the data file: ascending by time, records of one time in one order
// (RecordOrder.h), exact duplicates once.
struct SliceLines {
  int64_t lo = 0;
  std::string text;
  uint64_t records = 0;
  uint64_t duplicates = 0;
  uint64_t dropped = 0;  // outside the partition's span
  int64_t first = 0;     // time of the first and of the last record, when there are records
  int64_t last = 0;
};

class SliceWalk {
 public:
  static constexpr size_t kStepSize = StepCursor::kStepSize;

  SliceWalk(int64_t lo, int64_t hi) : hi_(hi), cursor_(lo, hi) {}

  // The next step's bounds, inclusive.
  int64_t stepBegin() const { return cursor_.stepBegin(); }
  int64_t stepEnd() const { return cursor_.stepEnd(); }
  // Takes the answer of the step asked for [stepBegin(), stepEnd()], records ascending by time.
  void take(std::vector<TopicBody> records);
  bool done() const { return cursor_.done(); }

  // Hands [lo, m - 1] of what is left to a new walk and keeps [m, cursor], about `keepSteps` at
  // the last full step's density and at most half; false when what is left is too short.
  bool split(SliceWalk& lower, double keepSteps);
  // How many more steps the walk would take at the density of its last full step; 0 when unknown.
  double stepsLeft() const;

  // The bytes its records take.
  size_t heldBytes() const { return bytes_; }
  // The lines of the records above the next step's upper end, so that the walk holds nothing
  // more; the records at that time are left to come again with the next step, which asks for
  // them all. Not while a step is out or when done.
  SliceLines cut(int64_t spanBegin, int64_t spanEnd);

  int64_t lo() const { return cursor_.lo(); }
  // The lines of the records walked, those outside [spanBegin, spanEnd] counted as dropped; the
  // records are released. Call once, when done.
  SliceLines lines(int64_t spanBegin, int64_t spanEnd);
  uint64_t steps() const { return cursor_.steps(); }
  uint64_t unrecovered() const { return cursor_.unrecovered(); }
  uint64_t boundaryRecords() const { return cursor_.boundaryRecords(); }

 private:
  int64_t hi_;
  StepCursor cursor_;
  SliceLines linesWithin(int64_t lo, int64_t hi, int64_t spanBegin, int64_t spanEnd);

  std::vector<std::vector<TopicBody>> blocks_;  // newest first, each ascending
  size_t count_ = 0;
  size_t bytes_ = 0;
};

}  // namespace download
}  // namespace orvex
