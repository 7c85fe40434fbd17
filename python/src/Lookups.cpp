#include "Lookups.h"

#include <shared_mutex>

#include "DisplayText.h"
#include "LookupCommands.h"
#include "orvex/download/TimeText.h"

namespace orvex {
namespace python {
namespace {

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
    result.failures.push_back(callFailure("last", status, got > 0));
  } else if (got == 0) {
    result.warnings.push_back("no record of key '" + key + "' for any target");
  } else {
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
  if (!status.ok()) {
    result.failures.push_back(callFailure("cache", status, false));
    return result;
  }
  result.records.add({topic});
  if (topic.bodies.empty()) {
    result.warnings.push_back("no cached record of " + target + " for key '" + key + "'");
  }
  return result;
}

LookupResult dataRange(Session& session, const std::string& key, const std::string& target,
                       int64_t beginTime, int64_t endTime, int32_t maxCount) {
  LookupResult result = startResult(key, {target});
  CloudTopic topic;
  ResultStatus status;
  {
    std::shared_lock<std::shared_mutex> gate(session.gate());
    status = session.api().getData(TopicKey{target, key}, beginTime, endTime, maxCount, topic);
  }
  // What arrived before a failure is kept too.
  result.records.add({topic});
  const size_t got = topic.bodies.size();
  constexpr int64_t kLimit = cli::LookupCommands::kRangeLimit;
  if (!status.ok()) {
    result.failures.push_back(callFailure("range", status, got > 0));
  } else if (got == 0) {
    result.warnings.push_back("no record of " + target + " for key '" + key + "' in the range");
  } else if (static_cast<int64_t>(got) >= kLimit && maxCount > kLimit &&
             topic.bodies.front().time > beginTime) {
    result.failures.push_back(problem(
        "incomplete",
        "range stops at " + std::to_string(kLimit) + " records; older ones may exist before " +
            download::formatIso(topic.bodies.front().time) + " (use fetch for more)"));
  }
  return result;
}

}  // namespace python
}  // namespace orvex
