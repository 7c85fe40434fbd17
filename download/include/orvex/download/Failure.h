// How a host decides on a failed request: from its result code and the HTTP status the failure
// carries, never from the text of the service's answer. Shared by the download engine and the
// hosts built on it (orvex_cli, the Python module). Stateless; thread-safe.
#pragma once

#include "orvex/host/ResultStatus.h"
#include "orvex/runtime/RetryPolicy.h"

namespace orvex {
namespace download {

// The HTTP status that a failed exchange put into the message: "HTTP <3 digits> " at its start,
// or right after the first ",ret=" of a query's message that wraps the exchange's; 0 when there
// is none. The service's answer body, which follows, is never searched.
int httpStatusOf(const ResultStatus& status);

// Refused: EN_TokenErr, EN_FORBIDDEN, or HTTP 401 or 403 (the plug-in reports those as
// EN_ICE_NET_ERROR). Retryable: time-outs, lost connections, unreadable answers, 5xx, and 429
// (too many requests: it passes later). Final: INVALID_PARAM and any other 4xx.
FailureKind classifyFailure(const ResultStatus& status);

inline bool isRefused(const ResultStatus& status) {
  return classifyFailure(status) == FailureKind::kRefused;
}

// Answers that ask the client to send fewer requests: 429 and 503.
bool isSlowDown(const ResultStatus& status);

// The retries of a download's steps and of a host's connect: `retries` of them, 200 ms doubling
// to 5 s, each times 0.5 to 1.5.
RetryPolicy hostRetryPolicy(int retries);

}  // namespace download
}  // namespace orvex
