// Export and import macro of the download engine (orvex_download). The engine is a static library
// linked into each host that uses it (orvex_cli, the Python module), so the macro is empty unless
// it is built shared (ORVEX_DOWNLOAD_SHARED), where it exports while the engine is built
// (ORVEX_BUILDING_DOWNLOAD) and imports everywhere else.
#pragma once

#include "orvex/host/Export.h"

#if !defined(ORVEX_DOWNLOAD_SHARED)
#define ORVEX_DOWNLOAD_API
#elif defined(ORVEX_BUILDING_DOWNLOAD)
#define ORVEX_DOWNLOAD_API ORVEX_DECL_EXPORT
#else
#define ORVEX_DOWNLOAD_API ORVEX_DECL_IMPORT
#endif
