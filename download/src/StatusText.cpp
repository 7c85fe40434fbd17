#include "StatusText.h"

#include <cctype>

#include "orvex/host/ResultCode.h"
#include "orvex/runtime/CodeConvert.h"

namespace orvex {
namespace download {

std::string describeStatus(const ResultStatus& status) {
  std::string text = codeName(status.code);
  if (!status.msg.empty()) text += ": " + CodeConvert::gbk_to_utf8(status.msg);
  // A service's answer often ends in a line break; the text is one line.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string statusText(const ResultStatus& status) {
  return std::string(codeName(status.code)) + "@" + CodeConvert::gbk_to_utf8(status.msg);
}

}  // namespace download
}  // namespace orvex
