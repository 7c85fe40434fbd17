/*
 * Writes CSV fields and numbers as text; csvField builds on appendCsvField, which copies text
 * unchanged unless it holds a comma, quote or line break.
 */
#include "orvex/download/CsvText.h"

#include <charconv>

namespace orvex {
namespace download {

std::string csvField(const std::string& text) {
  std::string out;
  appendCsvField(out, text);
  return out;
}

void appendCsvField(std::string& out, const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    // Each quote is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string formatValue(double value) {
  char buf[64];
  // With no format or precision, to_chars writes the shortest form that reads back as the same
  // double.
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

}  // namespace download
}  // namespace orvex
