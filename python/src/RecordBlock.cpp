/*
 * Turns names into table indexes and packs one topic's bodies into flat arrays. RecordTable::add
 * makes one block per non-empty topic, and every block indexes into the table's two shared
 * NameTables.
 */
#include "RecordBlock.h"

#include "DisplayText.h"

namespace orvex {
namespace python {

NameTable::NameTable(const std::vector<std::string>& names) {
  // Pre-seeding gives the listed names the first indexes, in list order; a repeated name keeps its
  // first index.
  for (const std::string& name : names) indexOf(name);
}

uint32_t NameTable::indexOf(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // emplace leaves an existing entry untouched, so a repeated name gets its first index back; only
  // a new name grows texts_, which keeps texts_[i] the text of index i.
  const auto [it, added] = index_.emplace(name, static_cast<uint32_t>(texts_.size()));
  if (added) texts_.push_back(cli::fieldText(name));
  return it->second;
}

std::vector<std::string> NameTable::texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}

RecordBlock RecordBlock::of(const CloudTopic& topic, NameTable& targets, NameTable& keys) {
  RecordBlock block;
  block.target = targets.indexOf(topic.target);
  block.key = keys.indexOf(topic.key);
  const size_t n = topic.bodies.size();
  block.times.reserve(n);
  block.values.reserve(n);
  block.dataEnds.reserve(n);
  size_t bytes = 0;
  for (const TopicBody& body : topic.bodies) bytes += body.data.size();
  block.data.reserve(bytes);
  for (const TopicBody& body : topic.bodies) {
    block.times.push_back(body.time);
    block.values.push_back(body.value);
    block.data += body.data;
    // The ends are cumulative: bodies of 3, 0 and 5 bytes give 3, 3, 8, so record k's data runs
    // from the previous end (0 for k = 0) to dataEnds[k].
    block.dataEnds.push_back(static_cast<uint32_t>(block.data.size()));
  }
  return block;
}

size_t RecordTable::records() const {
  size_t n = 0;
  for (const RecordBlock& block : blocks) n += block.size();
  return n;
}

void RecordTable::add(const std::vector<CloudTopic>& topics) {
  for (const CloudTopic& topic : topics) {
    if (!topic.bodies.empty()) blocks.push_back(RecordBlock::of(topic, *targets, *keys));
  }
}

}  // namespace python
}  // namespace orvex
