/*
 * Collects slice texts under one lock, keeping each in memory while the total held stays within
 * the bound and otherwise appending it to a scratch file opened on first need. Each Piece knows
 * where its bytes are: in its own text, or at an offset in the spill file. write() sorts the
 * pieces by lo and streams them to the sink, reading spilled ones back in kReadBytes chunks, so it
 * comes after the last add().
 */
#include "PartitionPieces.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "FileIo.h"

namespace orvex {
namespace download {

PartitionPieces::PartitionPieces(std::string spillPrefix, uint64_t memoryBound)
    : spillPrefix_(std::move(spillPrefix)), memoryBound_(memoryBound) {}

PartitionPieces::~PartitionPieces() {
  if (spillFd_ >= 0) ::close(spillFd_);
}

std::string PartitionPieces::add(SliceLines lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  pieces_.push_back(Piece{std::move(lines)});
  Piece& piece = pieces_.back();
  piece.size = piece.lines.text.size();
  // Example: with a bound of 100 and 80 held, a 30-byte piece spills while a later 20-byte one
  // stays; spilled pieces never count in held_.
  if (held_ + piece.size <= memoryBound_) {
    held_ += piece.size;
    return "";
  }
  return spill(piece);
}

std::string PartitionPieces::spill(Piece& piece) {
  if (spillFd_ < 0) {
    spillFd_ = openScratch(spillPrefix_);
    if (spillFd_ < 0) return errnoText("cannot create a file at", spillPrefix_);
  }
  // Appended at the descriptor's offset; reading back (pread) leaves that offset alone.
  const std::string& text = piece.lines.text;
  if (!writeAll(spillFd_, text.data(), text.size())) {
    return errnoText("cannot write the spill file of", spillPrefix_);
  }
  // spillSize_ grows only after a whole write, so each piece's bytes lie at [offset, offset +
  // size) in append order.
  piece.offset = spillSize_;
  piece.spilled = true;
  spillSize_ += text.size();
  // Swapping with an empty string releases the capacity, which clear() need not do.
  std::string().swap(piece.lines.text);
  return "";
}

std::string PartitionPieces::write(const Sink& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sorting by lo restores time order whatever order the slices added their pieces in.
  std::sort(pieces_.begin(), pieces_.end(),
            [](const Piece& a, const Piece& b) { return a.lines.lo < b.lines.lo; });
  std::unique_ptr<char[]> buffer;
  for (const Piece& piece : pieces_) {
    if (!piece.spilled) {
      if (!piece.lines.text.empty() && !sink(piece.lines.text.data(), piece.lines.text.size())) {
        return "stopped";
      }
      continue;
    }
    if (!buffer) buffer.reset(new char[kReadBytes]);
    for (uint64_t done = 0; done < piece.size;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBytes, piece.size - done));
      const ssize_t n =
          ::pread(spillFd_, buffer.get(), want, static_cast<off_t>(piece.offset + done));
      // An interrupted read retries the same chunk; end of file or any other error ends the write.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return errnoText("cannot read the spill file of", spillPrefix_);
      if (!sink(buffer.get(), static_cast<size_t>(n))) return "stopped";
      done += static_cast<uint64_t>(n);
    }
  }
  return "";
}

uint64_t PartitionPieces::heldBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

bool PartitionPieces::spilled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spillFd_ >= 0;
}

PartitionPieces::Totals PartitionPieces::totals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Totals t;
  for (const Piece& piece : pieces_) {
    const SliceLines& lines = piece.lines;
    t.textBytes += piece.size;
    t.records += lines.records;
    t.duplicates += lines.duplicates;
    t.dropped += lines.dropped;
    // Pieces without records add their counts but never set first or last.
    if (lines.records == 0) continue;
    if (!t.any || lines.first < t.first) t.first = lines.first;
    if (!t.any || lines.last > t.last) t.last = lines.last;
    t.any = true;
  }
  return t;
}

}  // namespace download
}  // namespace orvex
