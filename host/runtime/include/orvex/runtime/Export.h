// Export and import macro of the common runtime library (orvex_runtime): exports while the
// runtime is built (ORVEX_BUILDING_RUNTIME), imports everywhere else.
#pragma once

#include "orvex/host/Export.h"

#if defined(ORVEX_BUILDING_RUNTIME)
#define ORVEX_RUNTIME_API ORVEX_DECL_EXPORT
#else
#define ORVEX_RUNTIME_API ORVEX_DECL_IMPORT
#endif
