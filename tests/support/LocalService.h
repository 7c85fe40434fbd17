// The local history quote service for one test: started in-process on an ephemeral port, or, when
// ORVEX_TEST_SERVICE names running services (`orvex_hqserver --control --request-log FILE`,
// addresses separated by commas), one of those reset to what the test asks for. The second way
// serves test programs that run where the service cannot, such as the 32-bit Windows build under
// Wine beside a Linux service.
//
// RAII: the constructor starts (or takes and resets) the service, throwing std::runtime_error when
// it cannot; the destructor stops (or gives back) it. By default it serves the embedded data set,
// built once per process and shared; a test may hand in its own store, for example one made from
// CSV text with fromCsv(). The data store, fault controls, request counters and request log are
// exposed so tests can compute expected answers, script failures and check what a client sent.
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hqserver/DataStore.h"
#include "hqserver/ServerOptions.h"

namespace orvex {
namespace test {

// One line of the service's request log. Token and signature values read "***".
struct LoggedRequest {
  std::string method;
  std::string uri;  // path and query as received
  std::map<std::string, std::string> headers;
  int status = 0;     // 0: closed without an answer
  std::string fault;  // the fault injected, "" when none

  std::string path() const { return uri.substr(0, uri.find('?')); }
  bool has(const std::string& header) const { return headers.count(header) != 0; }
};

class LocalService {
 public:
  // What serves: the in-process service or a running one reached through its control endpoints.
  class Backend;

  // `options` are used as given (defaults: 127.0.0.1, port 0) except `dataPath` and
  // `requestLog`, which only HqServer::create() reads; a null `store` serves embeddedData(). A
  // running service takes the access checks, page size, name, pacing and faults of `options`; it
  // refuses (std::runtime_error) an address, TLS, a thread count or faults in `options`.
  explicit LocalService(hqserver::ServerOptions options = {},
                        std::shared_ptr<const hqserver::DataStore> store = nullptr);
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // "http://127.0.0.1:<port>", the address a client connects to.
  std::string url() const;
  uint16_t port() const;
  // The data the service was started with.
  const hqserver::DataStore& store() const { return *store_; }
  std::shared_ptr<const hqserver::DataStore> storePtr() const { return store_; }
  // Adds the fault rule written as on the command line, answering `body` when one is given;
  // throws std::runtime_error when `settings` are malformed.
  void addFault(const std::string& settings, const std::string& body = "");
  void clearFaults();
  // Faults injected since the start.
  uint64_t faultsFired() const;
  // "kv_reqwait_msec" sent with every answer; negative turns it off.
  void setWaitMsec(int msec);
  uint64_t requestCount(const std::string& path) const;
  // Requests received, those of this class to a running service's control endpoints not counted.
  uint64_t totalRequests() const;
  // Every request answered so far, in order, optionally only those to `path`.
  std::vector<LoggedRequest> requests(const std::string& path = "") const;

  // The embedded data set, built on first use and shared by every test of the process.
  static std::shared_ptr<const hqserver::DataStore> embeddedData();
  // A sealed store from CSV text (columns target,key,time,mtm,value,data); throws
  // std::runtime_error naming the line when the text is malformed.
  static std::shared_ptr<const hqserver::DataStore> fromCsv(const std::string& csv);
  // `store` as the CSV text fromCsv() reads.
  static std::string toCsv(const hqserver::DataStore& store);

 private:
  std::shared_ptr<const hqserver::DataStore> store_;
  std::unique_ptr<Backend> backend_;
};

// What LocalService asks of whatever serves; internal to the test support.
class LocalService::Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string url() const = 0;
  virtual void addFault(const std::string& settings, const std::string& body) = 0;
  virtual void clearFaults() = 0;
  virtual uint64_t faultsFired() const = 0;
  virtual void setWaitMsec(int msec) = 0;
  virtual uint64_t requestCount(const std::string& path) const = 0;
  virtual uint64_t totalRequests() const = 0;
  // The request log's lines, JSON objects.
  virtual std::string requestLog() const = 0;
};

// The in-process service (not on Windows, where the service does not run).
std::unique_ptr<LocalService::Backend> startInProcess(
    const hqserver::ServerOptions& options, std::shared_ptr<const hqserver::DataStore> store);
// One of the running services at `addresses` (ORVEX_TEST_SERVICE) not in use, reset to `options`
// and `store` (null: the data it started with).
std::unique_ptr<LocalService::Backend> resetRunning(
    const std::string& addresses, const hqserver::ServerOptions& options,
    const std::shared_ptr<const hqserver::DataStore>& store);

}  // namespace test
}  // namespace orvex
