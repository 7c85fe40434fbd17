/*
 * LocalService forwards each call to one Backend chosen at construction. That is a running service
 * reset through resetRunning when ORVEX_TEST_SERVICE is set, or otherwise, off Windows, an
 * HqServer started in-process. Separately it keeps a non-null data store for tests to compute
 * answers from. It turns the backend's JSON request log into LoggedRequest values. It also
 * converts stores to and from CSV, which is how a test's own store reaches a running service.
 */
#include "LocalService.h"

#include <rapidjson/document.h>

#include <charconv>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "hqserver/CsvLoader.h"
#include "hqserver/DemoData.h"

namespace orvex {
namespace test {

namespace {

// `store` null: the embedded data, which a running service serves when given none.
std::unique_ptr<LocalService::Backend> serve(
    const hqserver::ServerOptions& options,
    const std::shared_ptr<const hqserver::DataStore>& store) {
  const char* running = std::getenv("ORVEX_TEST_SERVICE");
  // An empty variable counts as unset.
  if (running != nullptr && *running != '\0') return resetRunning(running, options, store);
#ifdef _WIN32
  throw std::runtime_error(
      "the local service does not run here: set ORVEX_TEST_SERVICE to the address of a running "
      "orvex_hqserver --control --request-log FILE");
#else
  // A running service is handed `store` unchanged, so null keeps the data it started with; the
  // in-process server needs a real store.
  return startInProcess(options, store ? store : LocalService::embeddedData());
#endif
}

}  // namespace

// store_ never holds null, while serve() receives the caller's `store` as given so that a running
// service can tell null apart.
LocalService::LocalService(hqserver::ServerOptions options,
                           std::shared_ptr<const hqserver::DataStore> store)
    : store_(store ? store : embeddedData()), backend_(serve(options, store)) {}

LocalService::~LocalService() = default;

std::string LocalService::url() const { return backend_->url(); }

uint16_t LocalService::port() const {
  const std::string url = backend_->url();
  uint16_t port = 0;
  std::from_chars(url.data() + url.rfind(':') + 1, url.data() + url.size(), port);
  return port;
}

void LocalService::addFault(const std::string& settings, const std::string& body) {
  backend_->addFault(settings, body);
}

void LocalService::clearFaults() { backend_->clearFaults(); }

uint64_t LocalService::faultsFired() const { return backend_->faultsFired(); }

void LocalService::setWaitMsec(int msec) { backend_->setWaitMsec(msec); }

uint64_t LocalService::requestCount(const std::string& path) const {
  return backend_->requestCount(path);
}

uint64_t LocalService::totalRequests() const { return backend_->totalRequests(); }

std::vector<LoggedRequest> LocalService::requests(const std::string& path) const {
  std::vector<LoggedRequest> out;
  std::istringstream in(backend_->requestLog());
  for (std::string line; std::getline(in, line);) {
    rapidjson::Document d;
    // A line that is not JSON throws with the line in the message rather than being skipped.
    if (d.Parse(line.c_str()).HasParseError()) throw std::runtime_error("request log: " + line);
    // Brace order follows LoggedRequest's fields; a line without "fault" gets "".
    LoggedRequest r{d["method"].GetString(),
                    d["uri"].GetString(),
                    {},
                    d["status"].GetInt(),
                    d.HasMember("fault") ? d["fault"].GetString() : ""};
    for (const auto& h : d["headers"].GetObject())
      r.headers[h.name.GetString()] = h.value.GetString();
    // The match uses path(), so "/HeartBeat?x=1" counts for "/HeartBeat".
    if (path.empty() || r.path() == path) out.push_back(std::move(r));
  }
  return out;
}

std::shared_ptr<const hqserver::DataStore> LocalService::embeddedData() {
  // A function-local static is built once, even with concurrent first calls, and then shared.
  static const std::shared_ptr<const hqserver::DataStore> data = hqserver::DemoData::build();
  return data;
}

std::shared_ptr<const hqserver::DataStore> LocalService::fromCsv(const std::string& csv) {
  auto store = std::make_shared<hqserver::DataStore>();
  std::istringstream in(csv);
  std::string error;
  // "csv" is the source name the loader may put in its error text; the store is sealed only after
  // a successful load.
  if (!hqserver::CsvLoader::load(in, "csv", *store, error)) throw std::runtime_error(error);
  store->seal();
  return store;
}

std::string LocalService::toCsv(const hqserver::DataStore& store) {
  std::string csv;
  char value[32];
  for (const hqserver::Series& s : store.series()) {
    for (const hqserver::StoredRecord& r : s.records) {
      // std::to_chars writes the value without locale and in a form that reads back exactly; 32
      // bytes leave room for it.
      const auto end = std::to_chars(value, value + sizeof value, r.body.value).ptr;
      // One line per record, columns in the order fromCsv() reads: target, key, time, mtm, value,
      // data.
      csv += s.target + "," + s.key + "," + std::to_string(r.body.time) + "," +
             std::to_string(r.mtm) + "," + std::string(value, end) + "," + r.body.data + "\n";
    }
  }
  return csv;
}

}  // namespace test
}  // namespace orvex
