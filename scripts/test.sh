#!/usr/bin/env bash
# Sets up a Debian 12 machine (installing only what is missing), then builds
# and runs every test on both backends: natively on Linux (with AddressSanitizer
# and UndefinedBehaviorSanitizer) and cross-compiled for Windows under Wine.
# Exits non-zero on any failure. A second run rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ googletest libbenchmark-dev rapidjson-dev
  g++-mingw-w64-x86-64-posix wine64 clang libclang-rt-14-dev
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)

echo "== Linux (native, sanitizers)"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs"

echo "== Linux release (benchmarks build)"
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$jobs"

echo "== Windows (mingw-w64, tests under Wine)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
source scripts/wine-env.sh
wine_prepare_prefix
wine_start_server
trap wine_stop_server EXIT
ctest --preset windows -j "$jobs"
scripts/fuzz.sh 30
