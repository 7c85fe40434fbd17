// One history object of the plug-in, set up as orvex_cli sets it up: logging, the configuration
// (vantor::Environment) and the authentication service, the plug-in loaded with dlopen, the object
// made through HistoryAPIFactory (type id 5), init and connect.
//
// The configuration and the authentication service are the process's: opening a session replaces
// the values of the one opened before (its token and key were read at its connect). Sessions are
// opened one at a time. Requests may run on several threads at once under a shared hold of
// gate(); draining the worker pools takes it exclusively. The object is released and deleted when
// the last owner lets go, which may be a request thread that outlived an interrupted call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvex/host/IHistoryApi.h"

namespace orvex {
namespace python {

struct SessionOptions {
  std::string address;     // empty: the configuration key "server"
  std::string configFile;  // empty: the default file, when it exists
  std::vector<std::pair<std::string, std::string>> settings;  // applied last, in order
  std::string pluginPath;                                     // empty: defaultPluginPath()
  int32_t threads = 4;                                        // worker pools and parallel requests
  std::string logLevel = "warn";
  std::string logConfig;
};

class Session {
 public:
  // Sets up the process, loads the plug-in and connects. Throws StatusError: usage for a bad
  // configuration or address, refused or failed for init and connect; `warnings` receives the
  // configuration file's unknown keys.
  static std::shared_ptr<Session> open(const SessionOptions& options,
                                       std::vector<std::string>& warnings);
  ~Session();

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  IHistoryApi& api() { return *api_; }
  int32_t threads() const { return threads_.load(); }
  const std::string& address() const { return address_; }
  std::shared_mutex& gate() { return gate_; }

  // Runs every delivery still queued on the worker pools and starts new pools; the status of that
  // init. The caller holds gate() exclusively.
  ResultStatus drainPools();
  // Makes at least `count` worker pools (the download engine wants one per job); takes gate()
  // exclusively when it has to.
  ResultStatus ensurePools(int32_t count);

 private:
  Session(std::unique_ptr<IHistoryApi> api, int32_t threads, std::string address)
      : api_(std::move(api)), threads_(threads), address_(std::move(address)) {}

  std::unique_ptr<IHistoryApi> api_;
  std::atomic<int32_t> threads_;
  std::string address_;
  std::shared_mutex gate_;
};

// The plug-in this module uses when none is given: beside a module in the build tree the plug-in
// built with it, anywhere else the installed plug-in relative to the module's own directory.
std::string defaultPluginPath();

}  // namespace python
}  // namespace orvex
