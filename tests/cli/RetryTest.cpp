// Failures classified from their code and HTTP status, never their body, and the retry policy's
// decisions and back-off, timed by a sleeper that records instead of waiting.
#include <gtest/gtest.h>

#include <vector>

#include "Outcome.h"
#include "orvex/host/ResultCode.h"

namespace orvex {
namespace cli {
namespace {

using std::chrono::milliseconds;

TEST(OutcomeTest, FailuresAreClassifiedByCodeAndStatusNotByBody) {
  // A non-ASCII prefix and a URL with its own ret= come before the HTTP text, as they do in a
  // failed query's message.
  const std::string query = "\xbb\xf1\xc8\xa1,url=/QryCodeType?codes=A,type=tick,ret=";
  // httpStatusOf reads the first "HTTP nnn" before rsp=. A later 403 in the body is ignored, and
  // "HTTP 4031" counts as no status. A token error or forbidden code is refused whatever the HTTP
  // status.
  const struct {
    int32_t code;
    std::string msg;
    int http;
    FailureKind kind;
  } cases[] = {
      {EN_ICE_NET_ERROR, "HTTP 500 Internal Server Error,rsp=HTTP 403 denied", 500,
       FailureKind::kRetryable},
      {EN_ICE_NET_ERROR, "HTTP 403 Forbidden,rsp=ok", 403, FailureKind::kRefused},
      {EN_ICE_NET_ERROR, query + "HTTP 401 Unauthorized,rsp=", 401, FailureKind::kRefused},
      {EN_ICE_NET_ERROR, query + "HTTP 503 Busy,rsp=x,ret=HTTP 403 ", 503, FailureKind::kRetryable},
      {EN_ICE_NET_ERROR, query + "HTTP 404 Not Found", 404, FailureKind::kFinal},
      {EN_ICE_NET_ERROR, query + "HTTP 429 Too Many Requests", 429, FailureKind::kRetryable},
      {EN_ICE_NET_ERROR, "answer cut short (h:1),rsp=HTTP 403 x", 0, FailureKind::kRetryable},
      {EN_ICE_NET_ERROR, "HTTP 4031 x", 0, FailureKind::kRetryable},
      {EN_FORBIDDEN, "", 0, FailureKind::kRefused},
      {EN_TokenErr, "HTTP 500 x", 500, FailureKind::kRefused},
      {TIMEOUT, "no complete answer", 0, FailureKind::kRetryable},
      {INVALID_PARAM, "bad", 0, FailureKind::kFinal},
  };
  for (const auto& c : cases) {
    const ResultStatus status(c.code, c.msg);
    EXPECT_EQ(httpStatusOf(status), c.http) << c.msg;
    EXPECT_EQ(classifyFailure(status), c.kind) << c.msg;
  }
}

// Records each wait; cuts the wait short once `cutAfter` waits were made.
class RecordingSleeper : public RetrySleeper {
 public:
  // Each call is recorded. Returning false once more than cutAfter waits were made stands for a
  // wait that was cancelled.
  bool wait(milliseconds delay) override {
    waits.push_back(delay);
    return waits.size() <= cutAfter;
  }
  double jitter() override { return nextJitter; }

  std::vector<milliseconds> waits;
  size_t cutAfter = 100;
  // The midpoint jitter, so a delay comes out at its base value.
  double nextJitter = 0.5;
};

TEST(RetryPolicyTest, RetriesOnlyRetryableFailuresWithCappedBackoffAndJitter) {
  // At most 8 retries: the ninth failure returns false without waiting.
  const RetryPolicy policy = hostRetryPolicy(8);
  RecordingSleeper sleeper;
  for (int failure = 1; failure <= 9; ++failure) {
    EXPECT_EQ(policy.retryAfter(FailureKind::kRetryable, failure, sleeper), failure <= 8);
  }
  // Starting at 200 ms and doubling, 6400 would exceed the 5000 ms cap, so the sixth to eighth
  // waits stay at 5000.
  const std::vector<milliseconds> doubling = {
      milliseconds(200),  milliseconds(400),  milliseconds(800),  milliseconds(1600),
      milliseconds(3200), milliseconds(5000), milliseconds(5000), milliseconds(5000)};
  EXPECT_EQ(sleeper.waits, doubling);
  // Delay 1 with jitter 0 is 100 ms, and with 0.999 it is 299 ms. This matches 200 ms scaled by
  // 0.5 plus the jitter and truncated.
  EXPECT_EQ(policy.delay(1, 0.0), milliseconds(100));
  EXPECT_EQ(policy.delay(1, 0.999), milliseconds(299));

  sleeper.waits.clear();
  EXPECT_FALSE(policy.retryAfter(FailureKind::kRefused, 1, sleeper));
  EXPECT_FALSE(policy.retryAfter(FailureKind::kFinal, 1, sleeper));
  EXPECT_FALSE(hostRetryPolicy(0).retryAfter(FailureKind::kRetryable, 1, sleeper));
  // Refused and final failures, and a policy allowing no retry, all decide without any wait.
  EXPECT_TRUE(sleeper.waits.empty());
  sleeper.cutAfter = 0;  // cancelled while waiting
  // With cutAfter 0 the first wait returns false, so no retry follows. That wait is still
  // recorded, which is why one wait is counted below.
  EXPECT_FALSE(policy.retryAfter(FailureKind::kRetryable, 1, sleeper));
  // A policy without back-off retries at once.
  EXPECT_TRUE(RetryPolicy(1, {}).retryAfter(FailureKind::kRetryable, 1, sleeper));
  // The policy without back-off added no wait of its own.
  EXPECT_EQ(sleeper.waits.size(), 1u);
}

}  // namespace
}  // namespace cli
}  // namespace orvex
