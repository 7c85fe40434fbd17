/*
 * Turns result statuses into text: describeStatus gives a one-line, control-escaped code and
 * message, statusText the raw code@message, and escapeControls makes any text printable on one
 * line.
 */
#include "orvex/download/StatusText.h"

#include <cctype>

#include "orvex/host/ResultCode.h"
#include "orvex/runtime/CodeConvert.h"

namespace orvex {
namespace download {

std::string describeStatus(const ResultStatus& status) {
  std::string text = codeName(status.code);
  if (!status.msg.empty()) text += ": " + CodeConvert::gbk_to_utf8(status.msg);
  // A service's answer often ends in a line break; the text is one line, whatever it holds.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return escapeControls(text);
}

std::string statusText(const ResultStatus& status) {
  return std::string(codeName(status.code)) + "@" + CodeConvert::gbk_to_utf8(status.msg);
}

std::string escapeControls(const std::string& text, bool utf8) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    } else if (utf8 && c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += std::string("\\u00") + kHex[next >> 4] + kHex[next & 15];
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace download
}  // namespace orvex
