#!/usr/bin/env bash
# Lists what the plug-in imports from the host's common runtime library (orvex_runtime) and its
# plugin library (orvex_hostplugin), and fails on any name that scripts/check-imports.allow does
# not hold: a host whose libraries export only their contract would refuse to load the plug-in.
#
# Usage: scripts/check-imports.sh [PLUGIN]
#   PLUGIN an ELF shared library (default BUILD_DIR/wrapper/liborvex_history.so, BUILD_DIR
#          defaults to ./build): its undefined dynamic symbols (nm -D --undefined-only) that the
#          runtime and plugin libraries it loads with (found through ldd) define.
#   PLUGIN a Windows DLL (name ending in .dll): the names its import table
#          (i686-w64-mingw32-objdump -p) takes from liborvex_runtime*.dll and
#          liborvex_hostplugin*.dll. Nothing else is needed: no build tree, no runtime DLL.
# Names are compared as `c++filt -p` prints them, without ABI tags, so one allow-list serves both
# platforms (their parameter types differ: size_t and long are 32 bits on Windows).
# Before the plug-in, the check proves itself on a probe: a small ELF library importing one
# runtime name outside the contract must be refused (skipped when no build tree is at hand).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
allow=$root/scripts/check-imports.allow
plugin=${1:-$build/wrapper/liborvex_history.so}

# elf_imports LIB: the mangled names LIB takes from the runtime and plugin libraries.
elf_imports() {
  local defining
  defining=$(ldd "$1" | awk '$1 ~ /^liborvex_(runtime|hostplugin)\.so/ {print $3}')
  [ -n "$defining" ] || { echo "check-imports: $1 loads no host library" >&2; return 1; }
  # shellcheck disable=SC2086
  comm -12 <(nm -D --undefined-only "$1" | awk '{print $NF}' | sed 's/@.*//' | sort -u) \
    <(nm -D --defined-only $defining | awk 'NF == 3 {print $3}' | sort -u)
}

# dll_imports DLL: the names DLL's import table takes from the runtime and plugin DLLs.
dll_imports() {
  i686-w64-mingw32-objdump -p "$1" | awk '
    /DLL Name:/ { host = ($3 ~ /^liborvex_(runtime|hostplugin).*\.dll$/); next }
    /^[[:space:]]*$/ { host = 0; next }
    host && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print $3 }' | sort -u
}

# refused LIB: the imports of LIB outside the allow-list, readable; nothing when all are allowed.
refused() {
  local names
  if [[ $1 == *.dll ]]; then names=$(dll_imports "$1"); else names=$(elf_imports "$1"); fi
  [ -n "$names" ] || { echo "check-imports: no import from the host libraries in $1" >&2; exit 1; }
  comm -23 <(echo "$names" | c++filt -p | sed 's/\[abi:[a-z0-9]*\]//g' | sort -u) \
    <(grep -v -e '^#' -e '^$' "$allow" | sort -u)
}

probe() {
  local dir=$build/check-imports
  mkdir -p "$dir"
  printf '%s\n' '#include "orvex/runtime/HttpSessionPool.h"' \
    'std::size_t probe(const orvex::HttpSessionPool& pool) { return pool.idleCount("k"); }' \
    >"$dir/probe.cpp"
  g++ -std=c++17 -shared -fPIC -I"$root/host/runtime/include" -I"$root/host/interface/include" \
    "$dir/probe.cpp" -o "$dir/libprobe.so" -L"$build/host" -Wl,-rpath,"$build/host" \
    -lorvex_runtime
  if [ "$(refused "$dir/libprobe.so")" != "orvex::HttpSessionPool::idleCount" ]; then
    echo "check-imports: the probe's import outside the contract was not caught" >&2
    exit 1
  fi
}

if [ -e "$build/host/liborvex_runtime.so" ]; then probe; fi
[ -e "$plugin" ] || { echo "check-imports: no plug-in at $plugin" >&2; exit 1; }
outside=$(refused "$plugin")
if [ -n "$outside" ]; then
  echo "check-imports: $plugin imports from the host libraries outside their contract:" >&2
  echo "$outside" >&2
  exit 1
fi
echo "check-imports: $(basename "$plugin") imports only the host libraries' contract"
