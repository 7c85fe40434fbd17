// The synchronous calls (getServerName, getLastData, getDataCache, getData) as the Python module
// makes them: what arrived, the failures and the warnings, judged as orvex_cli judges them.
//
// Stateless; each call runs on the calling thread under a shared hold of the session's gate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Problem.h"
#include "RecordBlock.h"
#include "Session.h"

namespace orvex {
namespace python {

struct LookupResult {
  RecordTable records;
  std::vector<Problem> failures;
  std::vector<std::string> warnings;
};

std::string serverName(Session& session);
LookupResult lastData(Session& session, const std::string& key,
                      const std::vector<std::string>& targets);
LookupResult dataCache(Session& session, const std::string& key, const std::string& target);
LookupResult dataRange(Session& session, const std::string& key, const std::string& target,
                       int64_t beginTime, int64_t endTime, int32_t maxCount);

}  // namespace python
}  // namespace orvex
