#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing; runs apt-get update once,
# and only when something is missing. Usage: scripts/bootstrap.sh [extra-package...]
set -euo pipefail

packages=(liblog4cxx-dev libpoco-dev rapidjson-dev libboost-dev libgtest-dev libgmock-dev
  libbenchmark-dev libcli11-dev help2man libssl-dev openssl cmake g++ make curl pkg-config valgrind
  libdeflate-dev python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas
  python3-dask python3-distributed python3-matplotlib python3-pytest "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}" >&2
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
