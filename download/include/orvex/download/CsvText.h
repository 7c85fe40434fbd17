// The CSV text of records, shared by the download files and the command line's csv output.
// Stateless and thread-safe.
#pragma once

#include <string>

#include "orvex/download/Export.h"

namespace orvex {
namespace download {

// `text` as an RFC 4180 field: quoted when it holds a comma, a quote or a line break.
ORVEX_DOWNLOAD_API std::string csvField(const std::string& text);
// Appends csvField(`text`) to `out`.
ORVEX_DOWNLOAD_API void appendCsvField(std::string& out, const std::string& text);

// The shortest text that reads back as exactly `value`.
ORVEX_DOWNLOAD_API std::string formatValue(double value);

}  // namespace download
}  // namespace orvex
