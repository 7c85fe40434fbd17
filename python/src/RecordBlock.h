// Records kept compactly between their delivery and the DataFrame: one block per delivered topic,
// its times, values and data bytes in flat arrays, its target and key as indexes into name tables
// that become the frame's categories.
//
// NameTable is thread-safe (several worker pools deliver at once); a RecordBlock is a plain value.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvex/host/Records.h"

namespace orvex {
namespace python {

// Distinct names in the order first seen, each with its text for display (UTF-8 kept, anything
// else read as GBK).
class NameTable {
 public:
  explicit NameTable(const std::vector<std::string>& names = {});

  uint32_t indexOf(const std::string& name);
  std::vector<std::string> texts() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, uint32_t> index_;
  std::vector<std::string> texts_;
};

struct RecordBlock {
  uint32_t target = 0;
  uint32_t key = 0;
  std::vector<int64_t> times;
  std::vector<double> values;
  std::string data;                // every record's data, back to back
  std::vector<uint32_t> dataEnds;  // where each record's data ends in `data`

  size_t size() const { return times.size(); }
  static RecordBlock of(const CloudTopic& topic, NameTable& targets, NameTable& keys);
};

// The records of several blocks in one order, with the names their indexes refer to.
struct RecordTable {
  std::vector<RecordBlock> blocks;
  std::shared_ptr<NameTable> targets = std::make_shared<NameTable>();
  std::shared_ptr<NameTable> keys = std::make_shared<NameTable>();

  size_t records() const;
  // Appends the non-empty topics of `topics` as blocks.
  void add(const std::vector<CloudTopic>& topics);
};

}  // namespace python
}  // namespace orvex
