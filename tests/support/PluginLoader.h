// Loads the plug-in shared library as a host does, and creates wrappers through the host
// factory.
//
// The library is opened with RTLD_NOW | RTLD_LOCAL and closed with dlclose (on Windows
// LoadLibrary and FreeLibrary), as a host unloads it: whether its code stays mapped is the
// plug-in's own affair. Not thread-safe; one per test.
#pragma once

#include <memory>
#include <string>

#include "orvex/host/IHistoryApi.h"

namespace orvex {
namespace test {

class PluginLoader {
 public:
  // Loads `path` (the built plug-in by default). ok() tells whether it loaded.
  explicit PluginLoader(const std::string& path = std::string());
  ~PluginLoader();  // unload()

  // Unloads the library, once; true when it succeeded. With `holdAddress`, on Windows, the address
  // it was mapped at is then reserved, if it is free, so that a later load lands elsewhere.
  bool unload(bool holdAddress = false);

  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  bool ok() const { return handle_ != nullptr; }
  // Why a load failed; empty after success.
  const std::string& error() const { return error_; }

  // A new wrapper from the factory's creator of type id 5, or null when none is registered.
  // The caller owns it and deletes it through IHistoryApi's virtual destructor.
  std::unique_ptr<IHistoryApi> create() const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace test
}  // namespace orvex
