// The files of one partition in a download directory: DIR/KEY/TARGET/YYYY-MM-DD.csv.gz (or
// .csv), columns time,value,data, and beside it YYYY-MM-DD.meta.json, the sidecar that records
// how it was made and the file's SHA-256.
//
// Files are written under a temporary name and renamed, the data file (flushed to disk first)
// before its sidecar, then the directory is flushed: a file under its final name is always whole,
// and a partition counts as done only when its sidecar says so and the file's hash agrees. One
// partition belongs to one writer at a time; distinct partitions may be written from several
// threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PartitionPieces.h"
#include "PartitionPlan.h"
#include "orvex/host/Records.h"

namespace orvex {
namespace download {

// What the sidecar says besides the file's own size and hash, and the walk's counts.
struct PartitionStats {
  std::string pluginStatus;  // the plug-in's final status, "OK@" or "CODE@message"
  uint64_t dropped = 0;      // outside the partition's span
  uint64_t duplicates = 0;   // exact duplicates removed
  uint64_t repaired = 0;     // at step boundaries, beyond what the step before brought
  uint64_t unrecovered = 0;  // times holding as many records as one step brings, or more
  uint64_t requests = 0;     // service calls of the walk
};

class PartitionFile {
 public:
  PartitionFile(const std::string& outDir, const Partition& partition, bool gzip);

  // True when the sidecar says complete for exactly this partition's span and data file, and the
  // file (a regular one) has its size and SHA-256.
  bool isComplete() const;
  // Writes the header and the pieces' text, then the sidecar. Returns an empty text on success,
  // otherwise what went wrong.
  std::string writeComplete(PartitionPieces& pieces, const PartitionStats& stats) const;
  // A sidecar that records the failure; the data file is left as it was.
  std::string writeFailed(const std::string& reason) const;

  const std::string& dataPath() const { return dataPath_; }
  // Where the partition's pieces go beyond the memory bound (openScratch).
  std::string spillPrefix() const { return dir_ + "/" + partition_.day + ".spill"; }

  // The SHA-256 of `bytes` in lower-case hex.
  static std::string sha256(const char* bytes, size_t size);

 private:
  // The data file as written.
  struct Written {
    uint64_t bytes = 0;
    std::string sha256;
  };

  std::string writePlain(PartitionPieces& pieces, Written& data) const;
  std::string writeGzipInMemory(PartitionPieces& pieces, Written& data) const;
  std::string writeGzipThroughFiles(PartitionPieces& pieces, Written& data) const;
  std::string sidecar(const std::string& status, const PartitionPieces::Totals* totals,
                      const PartitionStats* stats, const Written& data,
                      const std::string& reason) const;

  // The data file of the format not chosen.
  std::string otherFormatPath() const;

  Partition partition_;
  std::string dir_;
  std::string dataPath_;
  std::string metaPath_;
  bool gzip_;
};

}  // namespace download
}  // namespace orvex
