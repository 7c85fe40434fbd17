/*
 * Builds the service from options and runs it: create() loads the data and opens the request log,
 * start() binds an HttpListener whose handler runs a RequestHandler on this server. Requests
 * answer from a Served snapshot of the query service and authenticator, which reset() swaps whole
 * under servedMutex_. Counters sit under countMutex_, and stopMutex_ with stopSignal_ lets stop()
 * wake requests sleeping in pause() before the listener joins its threads.
 */
#include "hqserver/HqServer.h"

#include <chrono>
#include <csignal>

#include "HttpListener.h"
#include "RequestHandler.h"
#include "hqserver/CsvLoader.h"
#include "hqserver/DemoData.h"

namespace orvex {
namespace hqserver {

// An empty dataPath uses the embedded data; loadPath sets error itself when it returns null.
std::unique_ptr<HqServer> HqServer::create(const ServerOptions& options, std::string& error) {
  std::shared_ptr<const DataStore> store =
      options.dataPath.empty() ? DemoData::build() : CsvLoader::loadPath(options.dataPath, error);
  if (!store) return nullptr;
  auto server = std::make_unique<HqServer>(options, std::move(store));
  if (!options.requestLog.empty() && !server->openRequestLog(options.requestLog, error))
    return nullptr;
  return server;
}

bool HqServer::openRequestLog(const std::string& path, std::string& error) {
  log_ = RequestLog::open(path, error);
  return log_ != nullptr;
}

HqServer::Served::Served(const ServerOptions& options, std::shared_ptr<const DataStore> store)
    : query(std::move(store), options.pageSize, options.name),
      auth(AuthConfig{options.token, options.key, options.secret}) {}

// startStore_ is kept so that reset() with a null store returns to the starting data.
HqServer::HqServer(const ServerOptions& options, std::shared_ptr<const DataStore> store)
    : options_(options),
      startStore_(store),
      served_(std::make_shared<Served>(options, std::move(store))),
      waitMsec_(options.waitMsec) {
  for (const auto& rule : options.faults) faults_.add(rule);
}

void HqServer::reset(const ServerOptions& options, std::shared_ptr<const DataStore> store) {
  // The new Served is built outside the lock; requests already holding the old one finish on it.
  auto served = std::make_shared<Served>(options, store ? std::move(store) : startStore_);
  {
    std::lock_guard<std::mutex> lock(servedMutex_);
    served_ = std::move(served);
  }
  faults_.clear();
  for (const auto& rule : options.faults) faults_.add(rule);
  waitMsec_ = options.waitMsec;
  {
    std::lock_guard<std::mutex> lock(countMutex_);
    counts_.clear();
    total_ = 0;
  }
  if (log_) log_->clear();
}

std::shared_ptr<HqServer::Served> HqServer::served() const {
  std::lock_guard<std::mutex> lock(servedMutex_);
  return served_;
}

HqServer::~HqServer() { stop(); }

bool HqServer::start(std::string& error) {
  // A server that is listening reports success again; stop() clears listener_, so a later start()
  // binds anew.
  if (listener_) return true;
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopping_ = false;
  }
  // A client that goes away in the middle of an answer must not end the process.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  try {
    const auto endpoint = HttpListener::resolve(options_.bind, options_.port);
    // The control endpoints let one unauthenticated request delay or break every client.
    if (options_.control && !options_.controlAnywhere && !endpoint.address().is_loopback()) {
      error = "--control serves fault injection to anyone who can reach " + options_.bind +
              "; bind a loopback address, or add --control-anywhere";
      return false;
    }
    HttpListener::Limits limits;
    limits.threads = options_.threads;
    if (options_.control) limits.controlBody = 64 * 1024 * 1024;  // a data set for /_control/reset
    listener_ = std::make_unique<HttpListener>(
        endpoint, HttpListener::Tls{options_.tlsCert, options_.tlsKey},
        [this](const HttpRequest& request, bool bodyUnread) {
          return RequestHandler(*this).handle(request, bodyUnread);
        },
        [this] { return faults_.mayDelay(); }, limits);
    // Read back after binding, so a requested port 0 gives the ephemeral port actually chosen.
    port_ = listener_->local().port();
    listener_->start();
  } catch (const std::exception& e) {
    error =
        "cannot listen on " + options_.bind + ":" + std::to_string(options_.port) + ": " + e.what();
    // Dropping a half-built listener lets start() be tried again.
    listener_.reset();
    return false;
  }
  return true;
}

void HqServer::stop() {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    // Set and signalled before the listener stops, so request threads waiting in pause() wake and
    // its join does not wait out their delays.
    stopping_ = true;
  }
  stopSignal_.notify_all();
  if (listener_) {
    listener_->stop();
    listener_.reset();
  }
}

std::string HqServer::url() const {
  // Uses the bind text as given, not the resolved address.
  return (options_.tlsCert.empty() ? "http://" : "https://") + options_.bind + ":" +
         std::to_string(port_);
}

uint64_t HqServer::requestCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(countMutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

uint64_t HqServer::totalRequests() const {
  std::lock_guard<std::mutex> lock(countMutex_);
  return total_;
}

void HqServer::countRequest(const std::string& path) {
  std::lock_guard<std::mutex> lock(countMutex_);
  ++total_;
  // Arbitrary paths from clients must not grow the table without bound.
  if (counts_.size() < 1024 || counts_.count(path)) ++counts_[path];
}

bool HqServer::pause(int ms) {
  std::unique_lock<std::mutex> lock(stopMutex_);
  // wait_for returns true when stopping_ became set, so false here means stop() ended the pause.
  return !stopSignal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

}  // namespace hqserver
}  // namespace orvex
