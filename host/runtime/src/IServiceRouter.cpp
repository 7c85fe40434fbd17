// The service router: hands out the installed authentication service. ConfigAuthService serves
// token and access information straight from the configuration.
#include "orvex/runtime/IServiceRouter.h"

#include <utility>

#include "orvex/runtime/Environment.h"

namespace orvex {

// A function-local static singleton, constructed once on first use.
IServiceRouter& IServiceRouter::instance() {
  static IServiceRouter router;
  return router;
}

IServiceRouter::~IServiceRouter() = default;

// Returns a copy of the pointer taken under the lock, so the caller keeps the service alive even
// if setAuthService replaces it. The result is null until a service is set.
std::shared_ptr<IAuthService> IServiceRouter::getAuthService() {
  std::lock_guard<std::mutex> lock(mutex_);
  return auth_;
}

void IServiceRouter::setAuthService(std::shared_ptr<IAuthService> service) {
  std::lock_guard<std::mutex> lock(mutex_);
  auth_ = std::move(service);
}

// Always succeeds. A missing "token" key yields an empty token.
ResultStatus ConfigAuthService::fetchToken(const TokenRequest& /*request*/, std::string& token) {
  token = vantor::Environment::instance().getValue("token", "");
  return ResultStatus();
}

// Only access_key is required. On that failure `info` is left unchanged, and every other field may
// be empty.
ResultStatus ConfigAuthService::fetchAccessInfo(int32_t /*kind*/, AccessInfo& info) {
  const vantor::Environment& env = vantor::Environment::instance();
  std::string key = env.getValue("access_key", "");
  if (key.empty()) return ResultStatus(NOT_AUTH_SETTING, "access_key is not configured");
  info.user = env.getValue("user", "");
  info.key = std::move(key);
  info.secret = env.getValue("access_secret", "");
  info.extra = env.getValue("access_extra", "");
  return ResultStatus();
}

}  // namespace orvex
