// The download command: runs the download engine (orvex/download/Downloader.h) on the command's
// history object and reports as the command line does: the progress line, one line per failed
// partition, a summary, warnings and the exit status.
//
// Runs on the command's thread; the object lives for one run.
#pragma once

#include "CliApp.h"
#include "orvex/download/Downloader.h"

namespace orvex {
namespace cli {

class DownloadCommand {
 public:
  explicit DownloadCommand(CommandContext& context) : c_(context) {}

  // Downloads every partition not yet complete and reports the outcome to the context.
  void run();

 private:
  download::DownloadOptions engineOptions() const;
  void reportPartition(const download::PartitionEvent& event);
  void drawProgress(const download::DownloadSummary& progress);
  void summarise(const download::DownloadSummary& summary);

  CommandContext& c_;
};

}  // namespace cli
}  // namespace orvex
