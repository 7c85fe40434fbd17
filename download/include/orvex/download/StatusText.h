// Result statuses as a person and the sidecars read them: the plug-in's GBK messages in UTF-8, on
// one line, with the control characters a service might send made visible. Shared by the
// download engine and its hosts (orvex_cli, the Python module). Stateless and thread-safe.
#pragma once

#include <string>

#include "orvex/download/Export.h"
#include "orvex/host/ResultStatus.h"

namespace orvex {
namespace download {

// "EN_ICE_NET_ERROR: <message in UTF-8>" on one line, its controls escaped.
ORVEX_DOWNLOAD_API std::string describeStatus(const ResultStatus& status);
// "OK@" or "CODE@message".
ORVEX_DOWNLOAD_API std::string statusText(const ResultStatus& status);

// `text` with its control characters written as visible escapes, so that text from a service can
// neither drive the terminal nor start a line of its own: \n, \r, \t, \xHH for the other C0
// characters and DEL, and, when `utf8`, \u00HH for the C1 characters (U+0080 to U+009F).
ORVEX_DOWNLOAD_API std::string escapeControls(const std::string& text, bool utf8 = true);

}  // namespace download
}  // namespace orvex
