#include "SliceWalk.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "RecordOrder.h"

namespace orvex {
namespace download {
namespace {

// Time and value as text, with their commas: 20 + 1 + 32 + 1.
constexpr size_t kNumbersBytes = 54;
// Room reserved per record; a line of the demo's ticks takes about 33 bytes.
constexpr size_t kLineBytes = 40;

// `data` as an RFC 4180 field at `out`; returns its end.
char* writeField(char* out, const std::string& data) {
  bool quote = false;
  bool quotes = false;
  for (const char c : data) {
    quote |= c == ',' || c == '"' || c == '\r' || c == '\n';
    quotes |= c == '"';
  }
  if (!quote) return std::copy(data.begin(), data.end(), out);
  *out++ = '"';
  if (!quotes) {
    out = std::copy(data.begin(), data.end(), out);
  } else {
    for (const char c : data) {
      if (c == '"') *out++ = '"';
      *out++ = c;
    }
  }
  *out++ = '"';
  return out;
}

// Formats straight into `out`: with about 33 bytes a line, every copy counts.
void appendLine(std::string& out, const TopicBody& r) {
  const size_t at = out.size();
  // Room for the worst case: two numbers, and a field whose every byte is a doubled quote.
  out.resize(at + kNumbersBytes + 2 * r.data.size() + 3);
  char* const begin = &out[0];
  char* const end = begin + out.size();
  char* p = std::to_chars(begin + at, end, r.time).ptr;
  *p++ = ',';
  p = std::to_chars(p, end, r.value).ptr;
  *p++ = ',';
  p = writeField(p, r.data);
  *p++ = '\n';
  out.resize(static_cast<size_t>(p - begin));
}

bool same(const TopicBody& a, const TopicBody& b) {
  return valueBits(a.value) == valueBits(b.value) && a.data == b.data;
}

// Writes records that come ascending by time into `lines`: each time's records sorted by value
// and data (only when they are not already), exact duplicates once.
class LineWriter {
 public:
  LineWriter(SliceLines& lines, int64_t lo, int64_t hi, int64_t spanBegin, int64_t spanEnd)
      : lines_(lines), lo_(lo), hi_(hi), spanBegin_(spanBegin), spanEnd_(spanEnd) {}

  void add(const TopicBody& r) {
    if (r.time < lo_ || r.time > hi_) {
      // Outside the slice: another slice has it, or it lies outside the partition's day.
      if (r.time < spanBegin_ || r.time > spanEnd_) ++lines_.dropped;
      return;
    }
    if (!group_.empty() && group_.front()->time != r.time) flush();
    group_.push_back(&r);
  }

  void flush() {
    if (group_.empty()) return;
    const auto order = [](const TopicBody* a, const TopicBody* b) {
      return beforeAtOneTime(*a, *b);
    };
    if (!std::is_sorted(group_.begin(), group_.end(), order)) {
      std::sort(group_.begin(), group_.end(), order);
    }
    if (lines_.records == 0) lines_.first = group_.front()->time;
    lines_.last = group_.front()->time;
    const TopicBody* previous = nullptr;
    for (const TopicBody* r : group_) {
      if (previous != nullptr && same(*previous, *r)) {
        ++lines_.duplicates;
        continue;
      }
      appendLine(lines_.text, *r);
      ++lines_.records;
      previous = r;
    }
    group_.clear();
  }

 private:
  SliceLines& lines_;
  const int64_t lo_, hi_, spanBegin_, spanEnd_;
  std::vector<const TopicBody*> group_;  // records of one time, not yet written
};

}  // namespace

void SliceWalk::take(std::vector<TopicBody> records) {
  cursor_.take(records);
  count_ += records.size();
  for (const TopicBody& r : records) bytes_ += sizeof r + r.data.size();
  if (!records.empty()) blocks_.push_back(std::move(records));
}

SliceLines SliceWalk::cut(int64_t spanBegin, int64_t spanEnd) {
  const int64_t top = stepEnd();
  cursor_.forgetSeen();
  SliceLines lines = linesWithin(top + 1, hi_, spanBegin, spanEnd);
  hi_ = top;
  return lines;
}

bool SliceWalk::split(SliceWalk& lower, double keepSteps) {
  const int64_t lo = cursor_.lo();
  const int64_t top = cursor_.stepEnd();
  if (done() || top - lo < 2) return false;
  // The density is known just below the cursor, not further down, where the day may have gaps:
  // keep about `keepSteps` at that density (at most half of what is left) and hand the rest
  // over, so that the new slice's first step finds the records below any gap.
  const int64_t half = (top - lo) / 2;
  const double keep = keepSteps * static_cast<double>(cursor_.stepSpan());
  const int64_t kept =
      keep >= 1 && keep < static_cast<double>(half) ? static_cast<int64_t>(keep) : half;
  const int64_t middle = top - kept + 1;
  lower = SliceWalk(lo, middle - 1);
  cursor_.raiseLo(middle);
  return true;
}

double SliceWalk::stepsLeft() const {
  if (done() || cursor_.stepSpan() <= 0) return 0;
  return static_cast<double>(cursor_.stepEnd() - cursor_.lo()) /
         static_cast<double>(cursor_.stepSpan());
}

SliceLines SliceWalk::lines(int64_t spanBegin, int64_t spanEnd) {
  return linesWithin(lo(), hi_, spanBegin, spanEnd);
}

SliceLines SliceWalk::linesWithin(int64_t lo, int64_t hi, int64_t spanBegin, int64_t spanEnd) {
  SliceLines lines;
  lines.lo = lo;
  lines.text.reserve(count_ * kLineBytes);
  LineWriter writer(lines, lo, hi, spanBegin, spanEnd);
  // Blocks are newest first, each ascending: oldest block first gives ascending times, unless
  // the service answered out of order.
  bool ascending = true;
  const TopicBody* previous = nullptr;
  for (auto block = blocks_.rbegin(); block != blocks_.rend() && ascending; ++block) {
    for (const TopicBody& r : *block) {
      if (previous != nullptr && r.time < previous->time) {
        ascending = false;
        break;
      }
      previous = &r;
    }
  }
  if (ascending) {
    for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
      for (const TopicBody& r : *block) writer.add(r);
    }
  } else {
    std::vector<TopicBody> all;
    all.reserve(count_);
    for (auto& block : blocks_) std::move(block.begin(), block.end(), std::back_inserter(all));
    std::sort(all.begin(), all.end(), before);
    for (const TopicBody& r : all) writer.add(r);
    writer.flush();
  }
  writer.flush();
  blocks_.clear();
  blocks_.shrink_to_fit();
  count_ = 0;
  bytes_ = 0;
  return lines;
}

}  // namespace download
}  // namespace orvex
