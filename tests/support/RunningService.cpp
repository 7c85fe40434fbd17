// LocalService's backend on a running service (`orvex_hqserver --control --request-log FILE`),
// reached through its control endpoints: /_control/reset at the start, then fault, clear, wait,
// stats and log. The addresses come from ORVEX_TEST_SERVICE; each is lent to one LocalService at a
// time. Control requests carry the User-Agent kControlAgent, by which their log lines are left
// out. Thread-safe: every call is one request on its own connection.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <rapidjson/document.h>

#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "LocalService.h"

namespace orvex {
namespace test {

namespace {

const char kControlAgent[] = "orvex-test-control";

std::mutex gLentMutex;
std::set<std::string> gLent;  // addresses in use by a LocalService

class RunningService : public LocalService::Backend {
 public:
  explicit RunningService(std::string url) : url_(std::move(url)), address_(url_) {}
  ~RunningService() override {
    std::lock_guard<std::mutex> lock(gLentMutex);
    gLent.erase(url_);
  }

  std::string url() const override { return url_; }
  void addFault(const std::string& settings, const std::string& body) override {
    // The command line's comma-joined settings are the control endpoint's query items.
    std::string query;
    std::istringstream items(settings);
    for (std::string item; std::getline(items, item, ',');)
      query += (query.empty() ? "" : "&") + item;
    if (!body.empty()) {
      std::string encoded;
      Poco::URI::encode(body, "!#$&'()*+,/:;=?@[]%", encoded);
      query += "&body=" + encoded;
    }
    call("/_control/fault?" + query);
  }
  void clearFaults() override { call("/_control/clear"); }
  uint64_t faultsFired() const override {
    return stats()["faultsFired"].GetUint64() - firedAtReset_;
  }
  void setWaitMsec(int msec) override { call("/_control/wait?msec=" + std::to_string(msec)); }
  uint64_t requestCount(const std::string& path) const override {
    rapidjson::Document d = stats();
    auto it = d["requests"].FindMember(path.c_str());
    return it == d["requests"].MemberEnd() ? 0 : it->value.GetUint64();
  }
  uint64_t totalRequests() const override {
    rapidjson::Document d = stats();
    uint64_t total = d["total"].GetUint64();
    for (const auto& m : d["requests"].GetObject()) {
      if (std::string(m.name.GetString()).rfind("/_control/", 0) == 0) total -= m.value.GetUint64();
    }
    return total;
  }
  std::string requestLog() const override {
    std::istringstream lines(call("/_control/log"));
    std::string own = std::string("\"User-Agent\":\"") + kControlAgent + "\"", out;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(own) == std::string::npos) out += line + "\n";
    }
    return out;
  }

  // Resets the service to `options` on `csv` (empty: the data it started with).
  void reset(const hqserver::ServerOptions& options, const std::string& csv) {
    const hqserver::ServerOptions plain;
    if (options.bind != plain.bind || options.port != 0 || !options.tlsCert.empty() ||
        options.threads != plain.threads || !options.faults.empty()) {
      throw std::runtime_error("a running service at " + url_ +
                               " cannot take another address, TLS or thread count, nor faults"
                               " from the options (addFault adds them)");
    }
    Poco::URI uri("/_control/reset");
    const auto add = [&uri](const char* name, const std::string& value) {
      if (!value.empty()) uri.addQueryParameter(name, value);
    };
    add("token", options.token);
    add("key", options.key);
    add("secret", options.secret);
    add("name", options.name);
    add("page-size", std::to_string(options.pageSize));
    if (options.waitMsec >= 0) add("wait-msec", std::to_string(options.waitMsec));
    call(uri.getPathAndQuery(), csv);
    firedAtReset_ = stats()["faultsFired"].GetUint64();
  }

 private:
  // One control request (a POST with `body` when there is one); throws unless answered 200.
  std::string call(const std::string& target, const std::string& body = "") const {
    Poco::Net::HTTPClientSession session(address_.getHost(), address_.getPort());
    Poco::Net::HTTPRequest request(
        body.empty() ? Poco::Net::HTTPRequest::HTTP_GET : Poco::Net::HTTPRequest::HTTP_POST, target,
        Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("User-Agent", kControlAgent);
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::string answer;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
      throw std::runtime_error(url_ + target + ": " + std::to_string(response.getStatus()) + " " +
                               answer);
    }
    return answer;
  }
  rapidjson::Document stats() const {
    rapidjson::Document d;
    if (d.Parse(call("/_control/stats").c_str()).HasParseError() || !d.IsObject())
      throw std::runtime_error(url_ + "/_control/stats: not JSON");
    return d;
  }

  const std::string url_;
  const Poco::URI address_;
  uint64_t firedAtReset_ = 0;
};

// The first address of ORVEX_TEST_SERVICE that no LocalService holds, now lent.
std::string lendAddress(const std::string& list) {
  std::lock_guard<std::mutex> lock(gLentMutex);
  std::istringstream items(list);
  for (std::string url; std::getline(items, url, ',');) {
    if (!url.empty() && gLent.insert(url).second) return url;
  }
  throw std::runtime_error("every service of ORVEX_TEST_SERVICE (" + list + ") is in use");
}

}  // namespace

std::unique_ptr<LocalService::Backend> resetRunning(
    const std::string& addresses, const hqserver::ServerOptions& options,
    const std::shared_ptr<const hqserver::DataStore>& store) {
  auto service = std::make_unique<RunningService>(lendAddress(addresses));
  service->reset(options, store ? LocalService::toCsv(*store) : std::string());
  return service;
}

}  // namespace test
}  // namespace orvex
