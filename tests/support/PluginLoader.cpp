/*
 * Opens the plug-in with the platform's loader and keeps the failure text for error(). unload()
 * closes the library at most once, because it clears the handle; a later call, such as the
 * destructor's, then returns false. create() asks the host factory for a wrapper and does not use
 * the handle.
 */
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
// The type id create() asks the factory for.
constexpr int kHistoryTypeId = 5;
#ifdef _WIN32
// The DLL beside the test program, found in the program's folder first.
constexpr char kPlugin[] = "liborvex_history.dll";
#else
// The build supplies the plug-in's path.
constexpr char kPlugin[] = ORVEX_PLUGIN_PATH;
#endif
}  // namespace

#ifdef _WIN32
PluginLoader::PluginLoader(const std::string& path) {
  const std::string file = path.empty() ? std::string(kPlugin) : path;
  handle_ = LoadLibraryA(file.c_str());
  if (handle_ == nullptr)
    error_ = "LoadLibrary " + file + ": error " + std::to_string(GetLastError());
}

bool PluginLoader::unload(bool holdAddress) {
  if (handle_ == nullptr) return false;
  const bool closed = FreeLibrary(static_cast<HMODULE>(handle_)) != 0;
  // Fails while the library is still mapped; the reservation is kept for the process's life.
  if (holdAddress) VirtualAlloc(handle_, 64 * 1024, MEM_RESERVE, PAGE_NOACCESS);
  // Cleared even when closing failed, so the library is never closed twice.
  handle_ = nullptr;
  return closed;
}
#else
PluginLoader::PluginLoader(const std::string& path) {
  const std::string file = path.empty() ? std::string(kPlugin) : path;
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // dlerror() may return null, hence the fallback text.
    const char* text = dlerror();
    error_ = text != nullptr ? text : "dlopen failed";
  }
}

bool PluginLoader::unload(bool) {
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
