// LocalService's in-process backend: an HqServer on an ephemeral port with its request log in a
// temporary file. Thread-safe as HqServer is.
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "LocalService.h"
#include "hqserver/HqServer.h"

namespace orvex {
namespace test {

namespace {

// logFile_ is declared before server_, so it is constructed first and destroyed after the server
// that writes to it.
class InProcessService : public LocalService::Backend {
 public:
  InProcessService(const hqserver::ServerOptions& options,
                   std::shared_ptr<const hqserver::DataStore> store)
      : server_(options, std::move(store)) {
    std::string error;
    // The log is opened before start so the first request is already logged; if opening fails,
    // start is never tried and `error` holds that failure's text.
    if (!server_.openRequestLog(logFile_.path(), error) || !server_.start(error))
      throw std::runtime_error("local service: " + error);
  }
  // Stopped here, before logFile_ is destroyed.
  ~InProcessService() override { server_.stop(); }

  std::string url() const override { return server_.url(); }
  void addFault(const std::string& settings, const std::string& body) override {
    std::string error;
    std::optional<hqserver::FaultRule> rule = hqserver::FaultRule::parse(settings, error);
    if (!rule) throw std::runtime_error("fault rule " + settings + ": " + error);
    // An empty `body` keeps whatever body the parsed settings gave the rule.
    if (!body.empty()) rule->body = body;
    server_.faults().add(*rule);
  }
  void clearFaults() override { server_.faults().clear(); }
  uint64_t faultsFired() const override { return server_.faults().fired(); }
  void setWaitMsec(int msec) override { server_.setWaitMsec(msec); }
  uint64_t requestCount(const std::string& path) const override {
    return server_.requestCount(path);
  }
  uint64_t totalRequests() const override { return server_.totalRequests(); }
  std::string requestLog() const override {
    // Read from disk on every call, so the text holds everything the server has written so far.
    std::ifstream in(logFile_.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  Poco::TemporaryFile logFile_;
  // Mutable so the const overrides can call the server's members.
  mutable hqserver::HqServer server_;
};

}  // namespace

// Returns the Backend only through its base, so callers never see the in-process type.
std::unique_ptr<LocalService::Backend> startInProcess(
    const hqserver::ServerOptions& options, std::shared_ptr<const hqserver::DataStore> store) {
  return std::make_unique<InProcessService>(options, std::move(store));
}

}  // namespace test
}  // namespace orvex
