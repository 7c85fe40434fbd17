// HqHistoryApi: the identification headers and the cached access token.
//
// The token cache is guarded by tokenMutex, held across a refresh, so that callers arriving
// while the cache is empty wait for one refresh instead of each asking the service.

#include <string>

#include "client/HqHistoryApi.h"
#include "orvex/runtime/Environment.h"
#include "orvex/runtime/IServiceRouter.h"

namespace orvex {

namespace {

const int32_t kTokenKind = 13;
const char* const kTokenService = "history_quote_info";
const char* const kAuthHeader = "kvauth";

}  // namespace

// Every request gets the same identification headers, read fresh from the environment on each
// call, plus the time-out and `auth`.
HeaderMap HqHistoryApi::genHeader(int32_t timeoutMsec, const std::string& auth) {
  const vantor::Environment& env = vantor::Environment::instance();
  std::string version = env.getVersion();
  std::string user = env.getUserInfo().user;
  std::string mac = env.getValue("kvmacaddress", "");
  std::string productName = env.getProductName();
  int productNumber = env.getProductNumber();

  HeaderMap headers;
  headers["Request-Timeout"] = std::to_string(timeoutMsec);
  // Always present, even empty; fillToken overwrites it with the cached token whenever a token is
  // obtained.
  headers[kAuthHeader] = auth;
  headers["user"] = std::move(user);
  headers["product_id"] = productName + "_" + std::to_string(productNumber);
  headers["mac"] = std::move(mac);
  headers["kvversion"] = std::move(version);
  return headers;
}

std::string HqHistoryApi::getHeader(const HeaderMap& headers, const std::string& name,
                                    const std::string& defaultValue) {
  auto it = headers.find(name);
  return it == headers.end() ? defaultValue : it->second;
}

ResultStatus HqHistoryApi::getToken(const std::string& staleToken, std::string& out) const {
  std::lock_guard<std::mutex> lock(tokenMutex);
  // runAttempts passes an empty staleToken, so any cached token is reused; a refresh happens only
  // when the cache is empty or holds the token reported as stale.
  if (!token.empty() && token != staleToken) {
    out = token;
    return ResultStatus();
  }
  // Refreshes in place while the lock is held; on failure `out` gets whatever the cache holds
  // then.
  ResultStatus status = refreshToken(token);
  out = token;
  return status;
}

ResultStatus HqHistoryApi::refreshToken(std::string& token) {
  std::shared_ptr<IAuthService> auth = IServiceRouter::instance().getAuthService();
  if (!auth) {
    // Without an auth service the result is OK and the cache is left as it was, possibly empty.
    return ResultStatus();
  }
  // Cleared first so a failed fetch leaves the cache empty and the next call asks again.
  token.clear();
  std::string received;
  ResultStatus status = auth->fetchToken(TokenRequest{kTokenKind, {kTokenService}}, received);
  if (!status.ok()) {
    return status;
  }
  token = std::move(received);
  return ResultStatus();
}

std::pair<ResultStatus, HeaderMap> HqHistoryApi::fillToken(const std::string& staleToken,
                                                           const HeaderMap& headers) const {
  HeaderMap filled(headers);
  std::string current;
  ResultStatus status = getToken(staleToken, current);
  // On failure the copy goes back without a token; runAttempts then drops the session and counts
  // the attempt.
  if (!status.ok()) {
    return {std::move(status), std::move(filled)};
  }
  filled[kAuthHeader] = std::move(current);
  return {ResultStatus(), std::move(filled)};
}

}  // namespace orvex
