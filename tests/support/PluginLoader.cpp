#include "PluginLoader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "orvex/host/HistoryAPIFactory.h"

namespace orvex {
namespace test {

namespace {
constexpr int kHistoryTypeId = 5;
}

#ifdef _WIN32
PluginLoader::PluginLoader(const std::string& path) {
  // The DLL beside the test program, found in the program's folder first.
  const std::string file = path.empty() ? std::string("liborvex_history.dll") : path;
  handle_ = LoadLibraryA(file.c_str());
  if (handle_ == nullptr)
    error_ = "LoadLibrary " + file + ": error " + std::to_string(GetLastError());
}

bool PluginLoader::unload() {
  if (handle_ == nullptr) return false;
  const bool closed = FreeLibrary(static_cast<HMODULE>(handle_)) != 0;
  handle_ = nullptr;
  return closed;
}
#else
PluginLoader::PluginLoader(const std::string& path) {
  const std::string file = path.empty() ? std::string(ORVEX_PLUGIN_PATH) : path;
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* text = dlerror();
    error_ = text != nullptr ? text : "dlopen failed";
  }
}

bool PluginLoader::unload() {
  if (handle_ == nullptr) return false;
  const bool closed = dlclose(handle_) == 0;
  handle_ = nullptr;
  return closed;
}
#endif

PluginLoader::~PluginLoader() { unload(); }

std::unique_ptr<IHistoryApi> PluginLoader::create() const {
  return std::unique_ptr<IHistoryApi>(HistoryAPIFactory::Instance().CreateObject(kHistoryTypeId));
}

}  // namespace test
}  // namespace orvex
