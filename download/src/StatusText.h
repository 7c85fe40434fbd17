// Result statuses as the sidecars record them, the plug-in's GBK messages in UTF-8. Stateless and
// thread-safe.
#pragma once

#include <string>

#include "orvex/host/ResultStatus.h"

namespace orvex {
namespace download {

// "EN_ICE_NET_ERROR: <message>" on one line.
std::string describeStatus(const ResultStatus& status);
// "OK@" or "CODE@message".
std::string statusText(const ResultStatus& status);

}  // namespace download
}  // namespace orvex
