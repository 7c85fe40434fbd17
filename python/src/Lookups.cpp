/*
 * Makes each lookup on the calling thread and holds the session's gate shared only around the
 * service call. It gathers what arrived into a RecordTable whose name tables are set up front,
 * then judges the outcome. A failed status becomes a failure that records whether anything
 * arrived, and an empty answer becomes a warning. dataRange also reports an incomplete answer for
 * its record cap and for saturated times.
 */
#include "Lookups.h"

#include <algorithm>
#include <shared_mutex>

#include "DisplayText.h"
#include "LookupCommands.h"
#include "orvex/download/RangeWalk.h"
#include "orvex/download/TimeText.h"

namespace orvex {
namespace python {
namespace {

// The name tables come from the requested key and targets, and they are built before any record is
// added.
LookupResult startResult(const std::string& key, const std::vector<std::string>& targets) {
  LookupResult result;
  result.records.targets = std::make_shared<NameTable>(targets);
  result.records.keys = std::make_shared<NameTable>(std::vector<std::string>{key});
  return result;
}

}  // namespace

std::string serverName(Session& session) {
  std::shared_lock<std::shared_mutex> gate(session.gate());
  return cli::fieldText(session.api().getServerName());
}

LookupResult lastData(Session& session, const std::string& key,
                      const std::vector<std::string>& targets) {
  LookupResult result = startResult(key, targets);
  std::vector<CloudTopic> topics;
  ResultStatus status;
  {
    std::shared_lock<std::shared_mutex> gate(session.gate());
    status = session.api().getLastData(key, targets, topics);
  }
  // What succeeded is kept even when another batch failed.
  result.records.add(topics);
  const size_t got = result.records.records();
  if (!status.ok()) {
    // The third argument tells the failure whether any record arrived despite the error.
    result.failures.push_back(callFailure("last", status, got > 0));
  } else if (got == 0) {
    result.warnings.push_back("no record of key '" + key + "' for any target");
  } else {
    // Each target with no topic holding a body gets one warning; e.g. targets {A, B} where only
    // A's topic has bodies warn once, about B.
    for (const std::string& target : targets) {
      bool found = false;
      for (const CloudTopic& topic : topics)
        found = found || (topic.target == target && !topic.bodies.empty());
      if (!found) result.warnings.push_back("no record of " + target + " for key '" + key + "'");
    }
  }
  return result;
}

LookupResult dataCache(Session& session, const std::string& key, const std::string& target) {
  LookupResult result = startResult(key, {target});
  CloudTopic topic;
  ResultStatus status;
  {
    std::shared_lock<std::shared_mutex> gate(session.gate());
    status = session.api().getDataCache(TopicKey{target, key}, topic);
  }
  // On failure nothing from `topic` is added, unlike lastData and dataRange, which keep partial
  // answers.
  if (!status.ok()) {
    result.failures.push_back(callFailure("cache", status, false));
    return result;
  }
  result.records.add({topic});
  // A successful call may still bring a topic without bodies, which is a warning rather than a
  // failure.
  if (topic.bodies.empty()) {
    result.warnings.push_back("no cached record of " + target + " for key '" + key + "'");
  }
  return result;
}

LookupResult dataRange(Session& session, const std::string& key, const std::string& target,
                       int64_t beginTime, int64_t endTime, int32_t maxCount) {
  LookupResult result = startResult(key, {target});
  constexpr int64_t kLimit = cli::LookupCommands::kRangeLimit;
  // A negative maxCount counts as 0; the walk is asked for at most kLimit records, so a larger
  // `wanted` is cut to kLimit.
  const uint64_t wanted = static_cast<uint64_t>(std::max(maxCount, 0));
  // orvex_cli's walk, so that records sharing a step boundary's time are not skipped; its
  // batches come newest first.
  std::vector<CloudTopic> batches;
  // This lookup has no cancel flag, so the walk gets one that stays false.
  const bool noCancel = false;
  download::RangeWalkResult walked;
  {
    std::shared_lock<std::shared_mutex> gate(session.gate());
    walked = download::walkRange(
        session.api(), key, target, beginTime, endTime, std::min<uint64_t>(wanted, kLimit),
        noCancel, [&batches](CloudTopic& batch) { batches.push_back(std::move(batch)); });
  }
  // Reversed so the batches are added oldest first.
  std::reverse(batches.begin(), batches.end());
  // What arrived before a failure is kept too.
  result.records.add(batches);
  const size_t got = result.records.records();
  if (!walked.status.ok()) {
    result.failures.push_back(callFailure("range", walked.status, got > 0));
  } else if (got == 0) {
    result.warnings.push_back("no record of " + target + " for key '" + key + "' in the range");
  } else if (!walked.reachedBegin && wanted > static_cast<uint64_t>(kLimit)) {
    result.failures.push_back(
        problem("incomplete", "range stops at " + std::to_string(kLimit) +
                                  " records; older ones may exist before " +
                                  download::formatIso(batches.front().bodies.front().time) +
                                  " (use fetch or download for more)"));
  }
  // Reported alongside any failure or warning above, since saturated times are counted on every
  // walk.
  if (walked.unrecovered > 0) {
    result.failures.push_back(problem(
        "incomplete", std::to_string(walked.unrecovered) +
                          " times hold 1,000 records or more, all that one request brings; more "
                          "may exist at those times"));
  }
  return result;
}

}  // namespace python
}  // namespace orvex
