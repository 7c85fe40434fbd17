// The tie-safe step of a backward walk over [lo, hi], shared by the download's slices and the
// range walk: steps of at most kStepSize records, newest first, each asking up to and including
// the previous step's earliest time. Of the records at that time, the next answer brings again
// those the step before had (with any it had no room for); they are recognised and dropped, so
// records sharing a step boundary's time come once. Only a step whose kStepSize records all
// share one time cannot tell whether more exist there: that time is counted (`unrecovered`) and
// the walk goes on before it.
//
// Not thread-safe: the owner serialises calls.
#pragma once

#include <cstdint>
#include <vector>

#include "orvex/host/Records.h"

namespace orvex {
namespace download {

class StepCursor {
 public:
  static constexpr size_t kStepSize = 1000;

  StepCursor(int64_t lo, int64_t hi) : lo_(lo), cursor_(hi) {}

  // The next step's bounds, inclusive.
  int64_t stepBegin() const { return lo_; }
  int64_t stepEnd() const { return cursor_; }
  // Takes the answer of the step [stepBegin(), stepEnd()], ascending by time: leaves in
  // `records` those not taken before and not below lo(), and moves to the next step.
  void take(std::vector<TopicBody>& records);
  // The walk reached lo(): nothing older is left.
  bool done() const { return done_; }

  // Raises the lower end (a step may be out: its records below `lo` are then dropped).
  void raiseLo(int64_t lo) { lo_ = lo; }
  // The walk forgets the records it took at the next step's upper end: the next step then keeps
  // all it brings at that time.
  void forgetSeen() { seenAtCursor_.clear(); }
  int64_t lo() const { return lo_; }
  uint64_t steps() const { return steps_; }
  uint64_t unrecovered() const { return unrecovered_; }
  // Records at a step's upper end that the step before did not bring: those a walk ending each
  // step just before its earliest time would have missed.
  uint64_t boundaryRecords() const { return boundaryRecords_; }
  // The time covered by the last full step; 0 before one.
  int64_t stepSpan() const { return stepSpan_; }

 private:
  int64_t lo_;
  int64_t cursor_;
  bool done_ = false;
  std::vector<TopicBody> seenAtCursor_;  // the records at the cursor taken so far
  uint64_t steps_ = 0;
  uint64_t unrecovered_ = 0;
  uint64_t boundaryRecords_ = 0;
  int64_t stepSpan_ = 0;
};

}  // namespace download
}  // namespace orvex
