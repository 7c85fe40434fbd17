// Turning the plug-in's narrow strings into UTF-8 for the terminal, with the control characters
// a service might send made visible. Stateless and thread-safe.
#pragma once

#include <string>

namespace orvex {
namespace cli {

// A result message: the plug-in writes its messages in GBK, so it is always converted.
std::string messageText(const std::string& gbk);

// A record field (target, key, data): printed unchanged when it already is valid UTF-8 (ASCII
// included), otherwise read as GBK and converted.
std::string fieldText(const std::string& text);

bool isValidUtf8(const std::string& text);

// `text` with its control characters written as visible escapes, so that text from a service can
// neither drive the terminal nor start a line of its own: \n, \r, \t, \xHH for the other C0
// characters and DEL, and, when `utf8`, \u00HH for the C1 characters (U+0080 to U+009F).
std::string escapeControls(const std::string& text, bool utf8 = true);

// A record field or service text for a person: fieldText with its controls escaped.
std::string terminalText(const std::string& text);

}  // namespace cli
}  // namespace orvex
