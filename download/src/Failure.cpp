/*
 * Sorts failed requests into refused, retryable and final by their result code and the HTTP status
 * at the start of their message, and sets the retry delays for a host's steps and connects.
 */
#include "orvex/download/Failure.h"

#include <charconv>
#include <string_view>

#include "orvex/host/ResultCode.h"

namespace orvex {
namespace download {

int httpStatusOf(const ResultStatus& status) {
  std::string_view text = status.msg;
  const size_t wrapped = text.find(",ret=");
  // For a wrapping query, "x,ret=HTTP 503 busy" is read from "HTTP 503 busy".
  if (wrapped != std::string_view::npos) text.remove_prefix(wrapped + 5);
  // Indices 5 to 7 hold the code and index 8 the space.
  if (text.size() < 9 || text.compare(0, 5, "HTTP ") != 0 || text[8] != ' ') return 0;
  int code = 0;
  auto [end, ec] = std::from_chars(text.data() + 5, text.data() + 8, code);
  // Non-digits or codes below 100 give 0.
  return ec == std::errc() && end == text.data() + 8 && code >= 100 ? code : 0;
}

FailureKind classifyFailure(const ResultStatus& status) {
  if (status.code == EN_TokenErr || status.code == EN_FORBIDDEN) return FailureKind::kRefused;
  const int http = httpStatusOf(status);
  if (http == 401 || http == 403) return FailureKind::kRefused;
  // Checked before the 4xx rule, so 429 is retried, not final.
  if (http == 429) return FailureKind::kRetryable;
  if (status.code == INVALID_PARAM || (http >= 400 && http < 500)) return FailureKind::kFinal;
  return FailureKind::kRetryable;
}

bool isSlowDown(const ResultStatus& status) {
  const int http = httpStatusOf(status);
  return http == 429 || http == 503;
}

RetryPolicy hostRetryPolicy(int retries) {
  using std::chrono::milliseconds;
  return RetryPolicy(retries, {milliseconds(200), milliseconds(5000)});
}

}  // namespace download
}  // namespace orvex
