#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build/fuzz and runs each for a bounded time:
# the property container format, then the receiving side of the window
# transport with crafted dispatcher blocks, then the decoding of the message
# catalogue by class (at most 15 s).
# clang 14 needs -fsized-deallocation for the wiping allocator's sized delete.
# Usage: scripts/fuzz.sh [seconds]   (default 30). Exits non-zero on a finding.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsized-deallocation -fsanitize-ignorelist=$PWD/fuzz/ubsan-ignore.txt" \
  -DNX_BUILD_TESTS=OFF -DNX_BUILD_FUZZERS=ON -DNX_WARNINGS_AS_ERRORS=ON \
  -DNX_SANITIZE="address;undefined;fuzzer-no-link" >/dev/null
cmake --build "$build" --target nx_fuzz_properties nx_fuzz_dispatcher_block nx_fuzz_message_decode -j "$(nproc)"

# The corpus grows across runs; the committed seeds start it.
corpus="$build/corpus"
mkdir -p "$corpus"
cp -n fuzz/seeds/* "$corpus"/
"$build/bin/nx_fuzz_properties" "$corpus" -dict=fuzz/properties.dict \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/"

corpus="$build/dispatcher-corpus"
mkdir -p "$corpus"
cp -n fuzz/dispatcher-seeds/* "$corpus"/
"$build/bin/nx_fuzz_dispatcher_block" "$corpus" \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/dispatcher-"

corpus="$build/message-corpus"
mkdir -p "$corpus"
cp -n fuzz/message-seeds/* "$corpus"/
"$build/bin/nx_fuzz_message_decode" "$corpus" -dict=fuzz/messages.dict \
  -max_total_time="$(( seconds < 15 ? seconds : 15 ))" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/message-"
