#!/usr/bin/env bash
# The plug-in as its real host meets it: a 32-bit Windows DLL, built with mingw-w64 (i686, POSIX
# thread model) and run under Wine. Four stages:
#   1. objects: the plug-in's own sources (wrapper/src, client/, common/) and every host interface
#      header compile as 32-bit Windows objects against the dependencies' headers, warnings as
#      errors. Fails on a POSIX call or header in plug-in code (scripts/win32/prelude.h bans the
#      calls), a call into another of the project's libraries without that library's import
#      macro, an exported class without its export directives, a narrowing that only bites at 32
#      bits, a compiler built-in in a host interface header. It first proves that it catches each
#      of these on small probe sources.
#   2. dependencies: expat, APR, APR-util, log4cxx, OpenSSL, Poco and GoogleTest cross-built from
#      ORVEX_WIN32_DEPS (default ../shared/win32-deps) by scripts/win32/build-deps.sh, cached in
#      ORVEX_WIN32_CACHE (default /var/cache/orvex-win32) under a hash of everything that goes in:
#      the sources, the patches, the build steps, the toolchain. Rebuilt whenever missing.
#   3. the project's libraries as DLLs, installed into BUILD_DIR/win32/prefix as a host developer
#      on Windows receives them: bin/ with every DLL needed at run time, lib/ with the import
#      libraries and the CMake package, include/.
#   4. under Wine (headless): the test programs, those that need the local service against two
#      Linux orvex_hqserver started beside them (ORVEX_TEST_SERVICE), and examples/minimal_host,
#      which loads the plug-in with LoadLibrary and talks to the Linux service over http and https.
# Usage: scripts/check-win32.sh   (work files in BUILD_DIR/win32, default ./build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
win=$build/win32
out=$win/objects
started=$SECONDS
"$root/scripts/win32/bootstrap.sh"
step() { printf 'check-win32: %-60s (%d s)\n' "$1" $((SECONDS - started)); }

cxx=(i686-w64-mingw32-g++-posix)  # std::thread and std::mutex need the POSIX thread model
command -v ccache >/dev/null 2>&1 && cxx=(ccache "${cxx[@]}")
nm=i686-w64-mingw32-nm

rm -rf "$out"
mkdir -p "$out/deps" "$out/obj" "$out/probe"
# Only the dependencies' own headers: the host's /usr/include is for another platform.
for d in Poco log4cxx rapidjson boost; do ln -s "/usr/include/$d" "$out/deps/$d"; done

flags=(-std=c++17 -Wall -Wextra -Wconversion -Wno-sign-conversion -Werror
  -include "$root/scripts/win32/prelude.h"
  -I"$root" -I"$root/wrapper/include" -I"$root/host/interface/include"
  -I"$root/host/runtime/include" -isystem "$root/cmake/mingw-headers" -isystem "$out/deps")

# compile SOURCE OBJECT DEFINE: one object; prints the compiler's complaints on failure.
compile() {
  "${cxx[@]}" "${flags[@]}" "-D$3" -c "$1" -o "$2" 2>"$2.log" || { cat "$2.log" >&2; return 1; }
}

# unimported OBJECT...: the project's symbols these objects use but neither define nor import.
unimported() {
  comm -23 <("$nm" -u "$@" | awk 'NF == 2 {print $2}' | sort -u) \
    <("$nm" --defined-only "$@" | awk 'NF == 3 {print $3}' | sort -u) |
    grep -E '^_+Z.*(5orvex|6vantor|17HistoryAPIFactory|10marketdata)' | grep -v '^__imp_' || true
}

# The probes: each must be refused.
probe() {  # probe NAME TEXT
  printf '%s\n' "$2" >"$out/probe/$1.cpp"
  if compile "$out/probe/$1.cpp" "$out/probe/$1.o" ORVEX_BUILDING_HISTORY 2>/dev/null &&
    [ -z "$(unimported "$out/probe/$1.o")" ]; then
    echo "check-win32: the $1 probe was not caught" >&2
    exit 1
  fi
}
probe posix-call '#include <unistd.h>
void probe() { usleep(1); }'
probe missing-import 'namespace orvex { int notImported(); }
int probe() { return orvex::notImported(); }'
probe narrowing-32 '#include <cstddef>
#include <cstdint>
std::size_t probe(int64_t count) { return count; }'

# The records' sources build orvex_records; the rest are compiled into the plug-in.
records=(host/interface/src/*.cpp)
plugin_sources=(wrapper/src/*.cpp client/*.cpp common/*.cpp)
jobs=()
for src in "${records[@]}"; do
  jobs+=("$src $out/obj/$(basename "$src" .cpp).o ORVEX_BUILDING_RECORDS")
done
for src in "${plugin_sources[@]}"; do
  jobs+=("$src $out/obj/$(basename "$src" .cpp).o ORVEX_BUILDING_HISTORY")
done
# Each host interface header on its own, as a host's source would include it.
for header in $(cd "$root/host" && find interface/include runtime/include -name '*.h' | sort |
  sed 's#^[a-z]*/include/##'); do
  name=hdr_$(echo "${header#./}" | tr '/.' '__')
  printf '#include "%s"\n' "${header#./}" >"$out/obj/$name.cpp"
  jobs+=("$out/obj/$name.cpp $out/obj/$name.o ORVEX_HOST_HEADER_CHECK")
done

export -f compile
export out root
export CXX_LINE="${cxx[*]}" FLAGS_LINE="${flags[*]}"
cd "$root"
failed=0
printf '%s\n' "${jobs[@]}" | xargs -P "$(nproc)" -L 1 bash -c '
  read -r -a cxx <<<"$CXX_LINE"; read -r -a flags <<<"$FLAGS_LINE"; compile "$0" "$1" "$2"' ||
  failed=1
[ "$failed" -eq 0 ] || { echo "check-win32: compilation failed" >&2; exit 1; }

plugin_objects=()
for src in "${plugin_sources[@]}"; do
  plugin_objects+=("$out/obj/$(basename "$src" .cpp).o")
done
missing=$(unimported "${plugin_objects[@]}")
if [ -n "$missing" ]; then
  echo "check-win32: used without their library's import macro:" >&2
  echo "$missing" | c++filt -_ >&2
  exit 1
fi
# The classes a host may link against directly carry export directives (seen on their
# constructors).
for symbol in _ZN10marketdata14HistoryWrapperC1Ev _ZN5orvex12HqHistoryApiC1Ev; do
  found=0
  for obj in "${plugin_objects[@]}"; do
    i686-w64-mingw32-objcopy -O binary --only-section=.drectve "$obj" "$obj.drectve" 2>/dev/null ||
      continue
    grep -qa -- "-export:\"\?$symbol" "$obj.drectve" && found=1
  done
  [ "$found" -eq 1 ] || { echo "check-win32: $symbol is not exported" >&2; exit 1; }
done
grep -nE '__atomic|__sync_|__builtin' -r "$root/host/interface/include" "$root/host/runtime/include" && {
  echo "check-win32: compiler built-ins in host interface headers" >&2
  exit 1
}
step "${#jobs[@]} sources and headers compile as 32-bit Windows objects"

# ---- 2. The dependencies, from the cache or built into it.
mingw=i686-w64-mingw32
deps_src=${ORVEX_WIN32_DEPS:-$root/../shared/win32-deps}
[ -f "$deps_src/SHA256SUMS" ] ||
  { echo "check-win32: no dependency sources in $deps_src" >&2; exit 1; }
deps_src=$(cd "$deps_src" && pwd)
cache=${ORVEX_WIN32_CACHE:-/var/cache/orvex-win32}
mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ] || cache=${HOME:-/tmp}/.cache/orvex-win32
mkdir -p "$cache"
# Wine, headless: no display, no debug channels, no .NET or HTML engine to install.
unset DISPLAY
export WINEPREFIX=$cache/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32

# The cache key: every input of the dependency build.
deps_key() {
  {
    (cd "$deps_src" && find . -type f | LC_ALL=C sort | xargs sha256sum)
    # Relative names: the key must not change with the checkout's place.
    (cd "$root" && sha256sum scripts/win32/build-deps.sh cmake/toolchain-i686-mingw.cmake)
    dpkg-query -W -f '${Package} ${Version}\n' "gcc-mingw-w64-i686-posix" \
      "g++-mingw-w64-i686-posix" "mingw-w64-i686-dev" "binutils-mingw-w64-i686" googletest cmake
  } | sha256sum | cut -c1-16
}
deps=$cache/deps-$(deps_key)
if [ ! -e "$deps/.complete" ]; then
  step "building the dependencies into $deps (cache empty)"
  rm -rf "$deps" "$deps.work"
  nice -n 5 "$root/scripts/win32/build-deps.sh" "$deps_src" "$deps" "$deps.work" ||
    { echo "check-win32: the dependency build failed; its logs: $deps.work/*.log" >&2; exit 1; }
  rm -rf "$deps.work"
  touch "$deps/.complete"
  # Older keys are of no further use.
  find "$cache" -maxdepth 1 -name 'deps-*' ! -path "$deps" -exec rm -rf {} +
fi
step "dependencies ready: $deps"

# Header-only libraries: the build machine's copies serve, through a folder that holds only them
# (its /usr/include is for another platform).
headers=$win/header-only
rm -rf "$headers"
mkdir -p "$headers/include" "$headers/lib/cmake/RapidJSON"
ln -s /usr/include/boost /usr/include/rapidjson "$headers/include/"
echo 'set(RAPIDJSON_INCLUDE_DIRS "${CMAKE_CURRENT_LIST_DIR}/../../../include")' \
  >"$headers/lib/cmake/RapidJSON/RapidJSONConfig.cmake"

# ---- 3. The project's libraries as DLLs, and the installed prefix.
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cross=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake"
  -DORVEX_WIN32_PREFIX="$deps;$headers" "${launcher[@]}")
prefix=$win/prefix
rm -rf "$prefix"
cmake -S "$root" -B "$win/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cross[@]}" \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DORVEX_BUILD_SERVER=OFF -DORVEX_BUILD_CLI=OFF \
  -DORVEX_BUILD_TESTS=ON -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$win/build/bin" >"$win/build.log" 2>&1 &&
  cmake --build "$win/build" -j "$(nproc)" >>"$win/build.log" 2>&1 &&
  cmake --install "$win/build" >>"$win/build.log" 2>&1 ||
  { tail -60 "$win/build.log" >&2; echo "check-win32: the Windows build failed" >&2; exit 1; }

# bring_dlls DIR: copies into DIR every DLL that its programs and DLLs load, found among the
# dependencies and the compiler's runtime, until nothing is missing; Windows' own stay out.
bring_dlls() {
  local dir=$1 changed=1 name found
  local search=("$deps/bin" "$prefix/bin" /usr/lib/gcc/$mingw/*-posix /usr/$mingw/lib)
  while [ "$changed" -eq 1 ]; do
    changed=0
    for name in $("$mingw-objdump" -p "$dir"/*.exe "$dir"/*.dll 2>/dev/null |
      sed -n 's/^\s*DLL Name: //p' | sort -u); do
      [ -e "$dir/$name" ] && continue
      found=$(find "${search[@]}" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)
      [ -n "$found" ] || continue
      cp "$found" "$dir/"
      changed=1
    done
  done
}
bring_dlls "$prefix/bin"
for dll in liborvex_history.dll liborvex_runtime.dll liborvex_hostplugin.dll \
  liborvex_records.dll libstdc++-6.dll libwinpthread-1.dll; do
  [ -e "$prefix/bin/$dll" ] || { echo "check-win32: $dll is missing from $prefix/bin" >&2; exit 1; }
done
for lib in liborvex_history.dll.a liborvex_runtime.dll.a; do
  [ -e "$prefix/lib/$lib" ] || { echo "check-win32: $lib is missing from $prefix/lib" >&2; exit 1; }
done
step "DLLs built and installed: $(ls "$prefix/bin" | wc -l) files in $prefix/bin"
# What the DLL imports from the host's libraries, against their contract.
if [ -x "$root/scripts/check-imports.sh" ]; then
  "$root/scripts/check-imports.sh" "$prefix/bin/liborvex_history.dll"
  step "liborvex_history.dll imports only the host libraries' contract"
fi

# ---- 4. Under Wine.
wine wineboot -i >/dev/null 2>&1 || true
tests=$win/build/bin
bring_dlls "$tests"

# The Linux service, from the plain build tree (configured as scripts/test.sh does, so that its
# build there is not repeated).
{
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DORVEX_BUILD_TESTS=ON -DORVEX_BUILD_BENCHMARKS=ON &&
    cmake --build "$build" -j "$(nproc)" --target orvex_hqserver_bin
} >"$win/service-build.log" 2>&1 || { tail -40 "$win/service-build.log" >&2; exit 1; }
certs=$win/certs
rm -rf "$certs"
mkdir -p "$certs"
sh "$root/tests/http/make-test-certs.sh" "$certs" >/dev/null 2>&1
service_pids=()
trap 'for pid in "${service_pids[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT

# start_service NAME ARGS...: orvex_hqserver with ARGS in the background; sets `url` to its
# address and `service_pid`.
start_service() {
  local name=$1
  shift
  # Gone first: the background start may empty it only after the first look at it.
  rm -f "$win/hq-$name.out"
  "$build/server/orvex_hqserver" "$@" >"$win/hq-$name.out" 2>&1 &
  service_pid=$!
  service_pids+=("$service_pid")
  url=""
  for _ in $(seq 300); do
    url=$(sed -n 's/^listening on //p' "$win/hq-$name.out" 2>/dev/null || true)
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { cat "$win/hq-$name.out" >&2; echo "check-win32: no service" >&2; exit 1; }
}
stop_service() {
  local pid rest=()
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for pid in "${service_pids[@]}"; do [ "$pid" = "$1" ] || rest+=("$pid"); done
  service_pids=("${rest[@]}")
}

# The test programs that need a service share two running ones (a test may use two at once),
# each reset by the test through its control endpoints (tests/support/LocalService.h). They serve
# the embedded data set, which the tests compute their expectations from.
start_service tests-1 --control --request-log "$win/hq-tests-1.log"
first=$service_pid
ORVEX_TEST_SERVICE=$url
start_service tests-2 --control --request-log "$win/hq-tests-2.log"
second=$service_pid
export ORVEX_TEST_SERVICE="$ORVEX_TEST_SERVICE,$url"

programs=0
passed=0
skipped=0
total=0
failed_programs=()
# run_tests EXE: one test program. A failed case gets one more run on its own (Wine schedules
# threads unlike Linux), said so in the output; a case that fails twice fails the check. The
# slowest program takes about 40 s under Wine, so a hang is cut after 5 minutes, not 15.
run_tests() {
  local exe=$1 name log n n_pass n_skip failed_cases again=""
  name=$(basename "$exe" .exe)
  log=$win/$name.out
  timeout 300 wine "$exe" --gtest_color=no 2>&1 | tr -d '\r' >"$log" || true
  n=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$log")
  n_pass=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log")
  n_skip=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$log")
  failed_cases=$(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/.]*\)\( (.*\|,.*\)\?$/\1/p' "$log" |
    sort -u | paste -sd: -)
  if [ -z "$n" ]; then
    tail -30 "$log" >&2
    echo "check-win32: $name did not finish under Wine" >&2
    failed_programs+=("$name")
    return
  fi
  if [ -n "$failed_cases" ]; then
    if timeout 300 wine "$exe" --gtest_color=no --gtest_filter="$failed_cases" >"$log.again" 2>&1
    then
      again=" ($failed_cases passed only when run again)"
      n_pass=$((n - ${n_skip:-0}))
    else
      cat "$log" >&2
      failed_programs+=("$name")
    fi
  fi
  programs=$((programs + 1))
  total=$((total + n))
  passed=$((passed + ${n_pass:-0}))
  skipped=$((skipped + ${n_skip:-0}))
  step "under Wine: $name: ${n_pass:-0} of $n tests passed, ${n_skip:-0} skipped$again"
}
for exe in "$tests"/*_test.exe; do
  run_tests "$exe"
done
stop_service "$first"
stop_service "$second"

# minimal_host, built against the installed prefix as a host developer would, loads the plug-in
# with LoadLibrary and fetches from the Linux service over http and https.
host=$win/minimal_host
cmake -S "$root/examples/minimal_host" -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cross[@]}" \
  -DORVEX_WIN32_PREFIX="$deps;$headers;$prefix" >"$win/host.log" 2>&1 &&
  cmake --build "$host" >>"$win/host.log" 2>&1 ||
  { tail -40 "$win/host.log" >&2; echo "check-win32: minimal_host did not build" >&2; exit 1; }
cp "$prefix"/bin/*.dll "$host/"
bring_dlls "$host"

# run_host NAME EXPECTED SERVICE_ARGS...: minimal_host against a service started with
# SERVICE_ARGS (https with --tls-cert, the test CA given to the host); EXPECTED is "records" (every
# step completes) or "refused" (connect fails: a certificate that must not be trusted).
run_host() {
  local name=$1 expected=$2 url ca=() out=$win/host-$1
  shift 2
  start_service "$name" --token t "$@"
  [[ "$url" == https:* ]] && ca=("Z:${certs//\//\\}\\ca.pem")
  timeout 300 wine "$host/minimal_host.exe" "$url" t "${ca[@]}" 2>&1 | tr -d '\r' >"$out.txt" ||
    true
  stop_service "$service_pid"
  local ok=0
  if [ "$expected" = records ]; then
    grep -q '^connected to orvex-hqserver$' "$out.txt" &&
      grep -q '^getLastData: 2 targets$' "$out.txt" &&
      grep -q '^reqData 1: 57600 records in 59 batches, last batch OK@$' "$out.txt" &&
      grep -q '^released$' "$out.txt" && ok=1
  else
    grep -q '^connect: ' "$out.txt" && ! grep -q '^connected' "$out.txt" && ok=1
  fi
  if [ "$ok" -eq 0 ]; then
    cat "$out.txt" >&2
    echo "check-win32: minimal_host ($name) under Wine: not the $expected expected" >&2
    failed_programs+=("minimal_host-$name")
    return
  fi
  step "under Wine: minimal_host over $name: $expected"
}
run_host http records
run_host https records --tls-cert "$certs/good.pem" --tls-key "$certs/good.key"
run_host https-expired refused --tls-cert "$certs/expired.pem" --tls-key "$certs/expired.key"
run_host https-other-name refused --tls-cert "$certs/other.pem" --tls-key "$certs/other.key"

echo "check-win32: under Wine: $programs test programs, $passed of $total tests passed," \
  "$skipped skipped;" \
  "minimal_host over http and https, untrusted certificates refused; $((SECONDS - started)) s"
if [ ${#failed_programs[@]} -gt 0 ]; then
  echo "check-win32: failed under Wine: ${failed_programs[*]}" >&2
  exit 1
fi
