#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build/fuzz and runs each for a bounded time:
# the property container format, then the receiving side of the window
# transport with crafted dispatcher blocks, then the decoding of the message
# catalogue by class (at most 15 s); then, each for a few seconds, the
# browser's frames through the JSON dispatcher, the trace storage reader,
# LoadFromHex, the shared blocks as the action handler reads them and the
# datagrams a listener of the POSIX link reads.
# docs/FUZZING.md describes every target and its long runs.
# The host itself is built too, so that clang compiles every source of src/
# (a view that outlives its string fails the build: -Werror=dangling).
# clang 14 needs -fsized-deallocation for the wiping allocator's sized delete;
# fuzz/ubsan-ignore.txt leaves out one check inside RapidJSON's headers.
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
cmake --build "$build" -j "$(nproc)" --target nx_fuzz_properties \
  nx_fuzz_message_decode nx_fuzz_frame_reader nx_fuzz_trace_storage nx_fuzz_hex \
  nx_fuzz_shared_blocks nx_fuzz_link_datagrams nxNMHost

# Runs one target: name, seed folder, seconds, maximum input length, and
# libFuzzer's further options (a dictionary). The corpus grows across runs in
# build/fuzz/<name>-corpus; the committed seeds start it.
run() {
  local name="$1" seeds="$2" time="$3" max_len="$4"
  shift 4
  local corpus="$build/$name-corpus"
  mkdir -p "$corpus"
  cp -n "fuzz/$seeds"/* "$corpus"/
  "$build/bin/nx_fuzz_$name" "$corpus" "$@" \
    -max_total_time="$time" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/$name-"
}

# At most `cap` seconds of the run's time.
capped() { echo $(( seconds < $1 ? seconds : $1 )); }

# The first three keep the corpus folders they always had.
corpus="$build/corpus"
mkdir -p "$corpus"
cp -n fuzz/seeds/* "$corpus"/
"$build/bin/nx_fuzz_properties" "$corpus" -dict=fuzz/properties.dict \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/"

corpus="$build/message-corpus"
mkdir -p "$corpus"
cp -n fuzz/message-seeds/* "$corpus"/
"$build/bin/nx_fuzz_message_decode" "$corpus" -dict=fuzz/messages.dict \
  -max_total_time="$(capped 15)" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/message-"

run frame_reader frame-seeds "$(capped 15)" 8192 -dict=fuzz/frames.dict
run trace_storage trace-seeds "$(capped 10)" 4096 -dict=fuzz/trace.dict
run hex hex-seeds "$(capped 5)" 1024
run shared_blocks blocks-seeds "$(capped 10)" 16441
run link_datagrams link-seeds "$(capped 10)" 4096
