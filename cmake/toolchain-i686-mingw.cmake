# CMake toolchain file: 32-bit Windows (i686) with Debian's mingw-w64, POSIX thread model (the
# -posix compilers: std::thread and std::mutex need it).
# ORVEX_WIN32_PREFIX (cache variable or environment) names the prefix that holds the dependencies
# built with this same toolchain (scripts/win32/build-deps.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ORVEX_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVEX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVEX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVEX_MINGW}-windres)
set(CMAKE_MC_COMPILER ${ORVEX_MINGW}-windmc)
set(CMAKE_AR /usr/bin/${ORVEX_MINGW}-ar)
set(CMAKE_RANLIB /usr/bin/${ORVEX_MINGW}-ranlib)

if(NOT DEFINED ORVEX_WIN32_PREFIX)
  set(ORVEX_WIN32_PREFIX "$ENV{ORVEX_WIN32_PREFIX}")
endif()
# try_compile projects see only what is passed on: keep the prefix across.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVEX_WIN32_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${ORVEX_MINGW} ${ORVEX_WIN32_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would answer with the build machine's Linux libraries.
set(PKG_CONFIG_EXECUTABLE /nonexistent CACHE FILEPATH "no pkg-config for the cross build")

# Cross-built programs (generators, test discovery) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Some sources include Windows headers spelled with capitals (<Winsock2.h>, <Iphlpapi.h> in Poco's
# headers); mingw's are lower case. Forwarding headers, searched last.
set(CMAKE_C_FLAGS_INIT "-idirafter ${CMAKE_CURRENT_LIST_DIR}/mingw-headers")
set(CMAKE_CXX_FLAGS_INIT "-idirafter ${CMAKE_CURRENT_LIST_DIR}/mingw-headers")
