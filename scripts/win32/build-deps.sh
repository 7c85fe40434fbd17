#!/usr/bin/env bash
# Cross-builds the plug-in's dependencies for 32-bit Windows (mingw-w64 i686, the toolchain of
# cmake/toolchain-i686-mingw.cmake) from the sources in SRC (Debian source packages and a release
# tarball) and installs them into PREFIX: expat, APR, APR-util, log4cxx, OpenSSL, Poco (Foundation,
# Net, NetSSL, Crypto, Util, XML, JSON, Encodings) and GoogleTest. The patches in SRC/patches are
# what mingw needs; Debian's own patches are applied as its packages do.
# Wine must be set up (APR runs a generator it builds). Usage: build-deps.sh SRC PREFIX WORKDIR
set -euo pipefail
src=$(cd "$1" && pwd)
prefix=$2
work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
toolchain=$root/cmake/toolchain-i686-mingw.cmake
jobs=$(nproc)
mingw=i686-w64-mingw32
mkdir -p "$prefix" "$work"
prefix=$(cd "$prefix" && pwd)
work=$(cd "$work" && pwd)

step() { echo "build-deps: $1 ($(date +%T))" >&2; }

# Some sources include Windows headers spelled with capitals; mingw's are lower case. Links to
# them, searched last.
caseshim() {
  mkdir -p "$work/caseshim"
  grep -rhoE '#[[:space:]]*include[[:space:]]*[<"][A-Za-z0-9_]*[A-Z][A-Za-z0-9_]*\.h[>"]' "$work"/src \
    --include='*.c' --include='*.cpp' --include='*.h' --include='*.hw' --include='*.hwc' |
    sed -E 's/.*[<"](.*)[>"]/\1/' | sort -u | while read -r name; do
    lower=$(echo "$name" | tr 'A-Z' 'a-z')
    if [ -f "/usr/$mingw/include/$lower" ]; then
      ln -sf "/usr/$mingw/include/$lower" "$work/caseshim/$name"
    fi
  done
}

cmake_build() {  # cmake_build NAME SOURCE_DIR CMAKE_ARGS...
  local name=$1 dir=$2
  shift 2
  cmake -S "$dir" -B "$work/build/$name" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DORVEX_WIN32_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-idirafter $work/caseshim" \
    -DCMAKE_CXX_FLAGS="-idirafter $work/caseshim" "$@" >"$work/$name.log" 2>&1 ||
    { tail -40 "$work/$name.log" >&2; return 1; }
  cmake --build "$work/build/$name" -j "$jobs" >>"$work/$name.log" 2>&1 &&
    cmake --install "$work/build/$name" >>"$work/$name.log" 2>&1 ||
    { tail -40 "$work/$name.log" >&2; return 1; }
}

unpack() {
  step unpack
  rm -rf "$work/src"
  mkdir -p "$work/src"
  cd "$work/src"
  for dsc in "$src"/expat_*.dsc "$src"/apr_*.dsc "$src"/apr-util_*.dsc "$src"/openssl_*.dsc \
    "$src"/poco_*.dsc; do
    dpkg-source -x --no-check "$dsc" >/dev/null
  done
  tar xf "$src"/apache-log4cxx-*.tar.xz
  tar xf "$src"/log4cxx_*.debian.tar.xz -C apache-log4cxx-*/
  (cd apache-log4cxx-* && grep -v '^\s*$' debian/patches/series | while read -r p; do
    patch -p1 -s <"debian/patches/$p"
  done)
  for p in "$src"/patches/*.patch; do
    case $(basename "$p") in
      apr-util-*) dir=(apr-util-*) ;;
      apr-*) dir=(apr-1*) ;;
      log4cxx-*) dir=(apache-log4cxx-*) ;;
      poco-*) dir=(poco-*) ;;
    esac
    patch -d "${dir[0]}" -p1 -s <"$p"
  done
  # A Debian security patch tests XML_DTD with #if: it must have a value.
  sed -i 's/#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' expat-*/expat/expat_config.h.cmake
  caseshim
}

build_expat() {
  step expat
  cmake_build expat "$work"/src/expat-*/expat -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_SHARED_LIBS=ON
}

build_apr() {
  step apr
  cmake_build apr "$work"/src/apr-1* -DAPR_BUILD_TESTAPR=OFF -DINSTALL_PDB=OFF
  step apr-util
  cmake_build apr-util "$work"/src/apr-util-* -DAPU_HAVE_ODBC=OFF -DAPR_HAS_LDAP=OFF \
    -DAPU_HAVE_CRYPTO=OFF -DINSTALL_PDB=OFF -DAPR_INCLUDE_DIR="$prefix/include" \
    -DAPR_LIBRARIES="$(lib_of 'libapr-1')"
}

lib_of() {  # the import library of a DLL the name of which contains $1
  ls "$prefix"/lib/*"$1"*.dll.a 2>/dev/null | head -1
}

build_log4cxx() {
  step log4cxx
  cmake_build log4cxx "$work"/src/apache-log4cxx-* -DBUILD_TESTING=OFF -DLOG4CXX_CHAR=utf-8 -DLOG4CXX_INSTALL_PDB=OFF \
    -DAPR_CONFIG_EXECUTABLE=/nonexistent -DAPR_UTIL_CONFIG_EXECUTABLE=/nonexistent \
    -DAPR_INCLUDE_DIR="$prefix/include" -DAPR_LIBRARIES="$(lib_of 'libapr-1')" \
    -DAPR_UTIL_INCLUDE_DIR="$prefix/include" -DAPR_UTIL_LIBRARIES="$(lib_of 'libaprutil-1')" \
    -DEXPAT_INCLUDE_DIR="$prefix/include" -DEXPAT_LIBRARY="$(lib_of expat)"
}

build_openssl() {
  step openssl
  cd "$work"/src/openssl-*
  {
    ./Configure mingw shared no-tests no-asm --cross-compile-prefix=$mingw- \
      --prefix="$prefix" --libdir=lib &&
      make -j "$jobs" && make install_sw
  } >"$work/openssl.log" 2>&1 || { tail -40 "$work/openssl.log" >&2; return 1; }
}

build_poco() {
  step poco
  local off=()
  for m in MONGODB DATA DATA_SQLITE DATA_MYSQL DATA_POSTGRESQL DATA_ODBC REDIS PDF ZIP SEVENZIP \
    PAGECOMPILER PAGECOMPILER_FILE2PAGE ACTIVERECORD ACTIVERECORD_COMPILER JWT APACHECONNECTOR \
    ENCODINGS_COMPILER CPPPARSER POCODOC NETSSL_WIN PROMETHEUS TESTS; do
    off+=("-DENABLE_$m=OFF")
  done
  cmake_build poco "$work"/src/poco-* "${off[@]}" -DENABLE_FOUNDATION=ON -DENABLE_NET=ON \
    -DENABLE_NETSSL=ON -DENABLE_CRYPTO=ON -DENABLE_UTIL=ON -DENABLE_XML=ON -DENABLE_JSON=ON \
    -DENABLE_ENCODINGS=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=OFF
}

build_gtest() {
  step googletest
  cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    -Dgtest_disable_pthreads=OFF
}

# Each step once: a step that failed starts again from its own beginning on the next call.
for s in unpack build_expat build_apr build_log4cxx build_openssl build_poco build_gtest; do
  [ -e "$work/done-$s" ] && continue
  "$s" || exit 1
  touch "$work/done-$s"
done
step done
