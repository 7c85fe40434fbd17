// The lines of one partition's data file as its slices deliver them, in any order, until the file
// is written: in memory up to a bound, beyond it appended to a spill file next to the partition,
// so that a day of any size takes bounded memory. The text comes out in the order of the
// pieces' times, the same bytes wherever each piece was kept.
//
// Thread-safe: slices of one partition may add pieces from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "SliceWalk.h"

namespace orvex {
namespace download {

class PartitionPieces {
 public:
  // Receives the text in order, a part at a time; false stops (a write failed).
  using Sink = std::function<bool(const char* data, size_t size)>;

  // A spill file (openScratch(`spillPrefix`)) is made only when the bytes held would pass
  // `memoryBound`.
  PartitionPieces(std::string spillPrefix, uint64_t memoryBound);
  ~PartitionPieces();

  PartitionPieces(const PartitionPieces&) = delete;
  PartitionPieces& operator=(const PartitionPieces&) = delete;

  // Keeps `lines`; an empty text, or what went wrong with the spill file.
  std::string add(SliceLines lines);
  // Hands every piece's text to `sink`, in the order of their times; an empty text, or what went
  // wrong. Call once all pieces are added.
  std::string write(const Sink& sink);

  // What the pieces hold together.
  struct Totals {
    uint64_t textBytes = 0;
    uint64_t records = 0;
    uint64_t duplicates = 0;
    uint64_t dropped = 0;
    bool any = false;  // a record; then the times of the first and the last
    int64_t first = 0;
    int64_t last = 0;
  };
  Totals totals() const;
  // Text bytes held in memory.
  uint64_t heldBytes() const;
  bool spilled() const;

 private:
  struct Piece {
    SliceLines lines;  // its text is empty once spilled
    bool spilled = false;
    uint64_t offset = 0;  // in the spill file
    uint64_t size = 0;
  };

  std::string spill(Piece& piece);

  const std::string spillPrefix_;
  const uint64_t memoryBound_;
  mutable std::mutex mutex_;
  std::vector<Piece> pieces_;
  uint64_t held_ = 0;
  uint64_t spillSize_ = 0;
  int spillFd_ = -1;
};

}  // namespace download
}  // namespace orvex
