// <windows.h> for the plug-in's few Windows calls (module references), without the min/max
// macros and the rarely used parts it would otherwise bring. Empty elsewhere.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
