// Turning the plug-in's narrow strings into UTF-8 for the terminal, with the control characters
// a service might send made visible. Stateless and thread-safe.
#pragma once

#include <string>

#include "orvex/download/StatusText.h"

namespace orvex {
namespace cli {

// A result message: the plug-in writes its messages in GBK, so it is always converted.
std::string messageText(const std::string& gbk);

// A record field (target, key, data): printed unchanged when it already is valid UTF-8 (ASCII
// included), otherwise read as GBK and converted.
std::string fieldText(const std::string& text);

bool isValidUtf8(const std::string& text);

using download::escapeControls;

// A record field or service text for a person: fieldText with its controls escaped.
std::string terminalText(const std::string& text);

}  // namespace cli
}  // namespace orvex
