#include "Session.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <mutex>

#include "CommandLine.h"
#include "HostSetup.h"
#include "PluginLoader.h"
#include "Problem.h"
#include "orvex/runtime/Environment.h"

// The build defines ORVEX_PACKAGE_BUILD_DIR (the module's directory in the build tree),
// ORVEX_DEFAULT_PLUGIN (the plug-in built with it) and ORVEX_INSTALLED_PLUGIN (the installed
// plug-in relative to the installed module's directory).

namespace orvex {
namespace python {
namespace {

// The configuration and the authentication service are the process's: one session is set up at a
// time.
std::mutex gOpenMutex;

std::string canonical(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// What orvex_cli's set-up functions take from its command line.
cli::CliOptions hostOptions(const SessionOptions& options) {
  cli::CliOptions o;
  o.server = options.address;
  o.configFile = options.configFile;
  o.settings = options.settings;
  o.logLevel = options.logLevel;
  o.logConfig = options.logConfig;
  return o;
}

std::string configure(const cli::CliOptions& options, std::vector<std::string>& warnings) {
  std::string error = cli::configureLogging(options);
  if (!error.empty()) return error;
  // Values of a session opened before must not leak into this one.
  vantor::Environment::instance().clear();
  return cli::configureEnvironment(options, warnings);
}

std::unique_ptr<IHistoryApi> createApi(const std::string& pluginPath) {
  const std::string error = cli::PluginLoader::load(pluginPath);
  if (!error.empty()) throw StatusError(problem("failed", error));
  std::unique_ptr<IHistoryApi> api = cli::PluginLoader::create(cli::kHistoryTypeId);
  if (!api) {
    throw StatusError(problem("failed", pluginPath +
                                            " registered no history implementation "
                                            "under type id " +
                                            std::to_string(cli::kHistoryTypeId)));
  }
  return api;
}

}  // namespace

std::shared_ptr<Session> Session::open(const SessionOptions& options,
                                       std::vector<std::string>& warnings) {
  if (options.threads < 1 || options.threads > 256) {
    throw StatusError(
        problem("usage", "threads must be 1 to 256, not " + std::to_string(options.threads)));
  }
  std::lock_guard<std::mutex> lock(gOpenMutex);
  const cli::CliOptions hostOpts = hostOptions(options);
  const std::string error = configure(hostOpts, warnings);
  if (!error.empty()) throw StatusError(problem("usage", error));
  const std::string address = cli::serviceAddress(hostOpts);
  if (address.empty()) {
    throw StatusError(problem("usage",
                              "no service address: give one, set ORVEX_SERVER or \"server\" in the "
                              "configuration"));
  }
  cli::installAuthService();

  std::unique_ptr<IHistoryApi> api =
      createApi(options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath);
  const ResultStatus init = api->init(options.threads);
  if (!init.ok()) throw StatusError(callFailure("init", init, false));
  const ResultStatus connected = api->connect(address);
  if (!connected.ok()) {
    api->release();
    throw StatusError(callFailure("cannot connect to " + address, connected, false));
  }
  return std::shared_ptr<Session>(new Session(std::move(api), options.threads, address));
}

Session::~Session() { api_->release(); }

ResultStatus Session::drainPools() {
  api_->release();
  return api_->init(threads_);
}

ResultStatus Session::ensurePools(int32_t count) {
  if (count <= threads_) return ResultStatus();
  std::unique_lock<std::shared_mutex> gate(gate_);
  if (count <= threads_) return ResultStatus();
  threads_ = count;
  return drainPools();
}

std::string defaultPluginPath() {
  // Decided by where the module is, never by what exists: an installed module must not pick up a
  // build tree left on the machine.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&defaultPluginPath), &info) == 0 || !info.dli_fname) {
    return ORVEX_DEFAULT_PLUGIN;
  }
  std::string dir = canonical(info.dli_fname);
  dir = dir.substr(0, dir.rfind('/'));
  if (dir == canonical(ORVEX_PACKAGE_BUILD_DIR)) return ORVEX_DEFAULT_PLUGIN;
  return dir + "/" + ORVEX_INSTALLED_PLUGIN;
}

}  // namespace python
}  // namespace orvex
