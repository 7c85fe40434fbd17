#!/usr/bin/env bash
# Installs what the 32-bit Windows build and its runs need on a Debian 12 machine, only what is
# missing: the i386 architecture (Wine's 32-bit half comes from it), the mingw-w64 i686 compilers,
# the tools that unpack and build the dependencies' sources, GoogleTest's sources, and Wine.
# Usage: scripts/win32/bootstrap.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "win32 bootstrap: adding the i386 architecture" >&2
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd dpkg --add-architecture i386
  $sudo_cmd apt-get update -qq
fi
"$root/scripts/bootstrap.sh" g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix \
  binutils-mingw-w64-i686 mingw-w64-i686-dev dpkg-dev patch xz-utils bzip2 perl googletest \
  wine wine32:i386
