// The fetch command: each batch printed at once, a progress line while it runs, and Ctrl-C as
// the requests' cancel flag.
//
// Without --by-mtime every target is a walk of its own through the synchronous range lookup, in
// steps that ask up to and including the previous step's earliest time, so that records sharing
// it are neither lost nor printed twice; up to --threads walks run at once. With --by-mtime one
// request through IHistoryApi::reqData pages through all targets; a page brought twice stops it.
// Runs on the command's thread; the object lives for one run.
#pragma once

#include <vector>

#include "CliApp.h"

namespace orvex {
namespace cli {

class FetchCommand {
 public:
  explicit FetchCommand(CommandContext& context) : c_(context) {}

  // Runs every request to its end and waits until every batch has been printed (by releasing
  // the object's worker pools). Failures and shortfalls go to the context's Outcome.
  void run();

  // The requests of `options`, request number i + 1 for entry i.
  static std::vector<TopicReq> buildRequests(const CliOptions& options);

 private:
  void report(const std::vector<TopicReq>& requests, const std::vector<ResultStatus>& results,
              uint64_t lastBatches, double seconds);

  CommandContext& c_;
};

}  // namespace cli
}  // namespace orvex
