#!/usr/bin/env bash
# Sets up a Debian 12 machine (installing only what is missing), then builds
# and runs every test on both backends: natively on Linux (with AddressSanitizer
# and UndefinedBehaviorSanitizer, then again with ThreadSanitizer, since many
# tests cross threads and processes) and cross-compiled for Windows under Wine.
# Exits non-zero on any failure. A second run rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)

# Compilers go through ccache: a run after an earlier one (CI's fresh clone in
# another folder included) compiles only what changed. Paths are taken relative
# to the tree, and the build folder is left out of the key.
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
passed=0

# Runs one ctest preset and adds its count of passed tests to the total.
run_tests() {
  local log
  log=$(mktemp)
  ctest --preset "$1" -j "$jobs" | tee "$log"
  local count
  count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  rm -f "$log"
  passed=$((passed + ${count:-0}))
}

echo "== Layout of the C++ sources (.clang-format)"
scripts/format.sh --check

echo "== Linux (native, sanitizers)"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
run_tests linux

echo "== Chromium end to end (headless, the extension, the native host and nxpass-sim)"
python3 tests/browser/chromium_end_to_end.py --bin build/linux/bin
passed=$((passed + 1))
python3 tests/browser/chromium_origin_guard.py --bin build/linux/bin
passed=$((passed + 1))

echo "== Firefox end to end (headless Firefox ESR, the Firefox build of the extension, the native host and nxpass-sim)"
# Debian's python3-websockets: the interpreter of the distribution.
/usr/bin/python3 tests/browser/firefox_end_to_end.py --bin build/linux/bin
passed=$((passed + 1))

echo "== The Firefox build of the extension under Mozilla's addons-linter (no error, no warning)"
scripts/lint-firefox-extension.sh build/linux
passed=$((passed + 1))

echo "== Linux (native, ThreadSanitizer)"
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j "$jobs"
run_tests linux-tsan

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
run_tests windows

echo "== Chromium end to end with the Windows host and nxpass-sim under Wine"
python3 tests/browser/chromium_end_to_end.py --bin build/windows/bin --wine
passed=$((passed + 1))

echo "== Firefox end to end with the Windows host and nxpass-sim under Wine"
# Debian's python3-websockets: the interpreter of the distribution.
/usr/bin/python3 tests/browser/firefox_end_to_end.py --bin build/windows/bin --wine
passed=$((passed + 1))

echo "== Packages: the Debian packages installed with apt-get and purged, the MSIs under Wine"
tests/packages/run.sh
passed=$((passed + 1))

echo "== Fuzzing the property container format (30 s)"
scripts/fuzz.sh 30

echo "== Names of members, parameters and locals (.clang-tidy)"
scripts/naming.sh

echo "total: $passed passed, 0 failed"
