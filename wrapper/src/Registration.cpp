// Registers the plug-in's creator with the host factory while the library loads. Nothing is
// unregistered at unload: the host owns the factory and the objects it created. The factory keeps
// the creator, code of this library, for the life of the process (a later registration destroys
// it), so the library is never unmapped once loaded: on Linux it is linked with -z nodelete, on
// Windows it pins itself here.
#include <functional>

#include "marketdata/HistoryWrapper.h"
#include "orvex/host/HistoryAPIFactory.h"
#include "wrapper/src/WindowsApi.h"

namespace {

orvex::IHistoryApi* createHistoryApi() { return new marketdata::HistoryWrapper(); }

constexpr int kHistoryTypeId = 5;

const bool registered = [] {
#ifdef _WIN32
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&createHistoryApi), &self);
#endif
  HistoryAPIFactory::Instance().RegisterObject(
      kHistoryTypeId, std::function<orvex::IHistoryApi*()>(&createHistoryApi));
  return true;
}();

}  // namespace
