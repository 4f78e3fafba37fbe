#!/usr/bin/env bash
# Runs one Windows test program under 64-bit Wine: the emulator ctest calls.
# Now and then (about one start in a few thousand, measured on Wine 8 with the
# desktop held for the whole run) wine64 ends within milliseconds with status 1
# and prints nothing: the program never started. Every test program prints
# before it does anything, so such a run is started again, at most twice more.
# A run that printed anything, or took longer, keeps its own result.
set -uo pipefail
output=$(mktemp)
trap 'rm -f "$output"' EXIT
for attempt in 1 2 3; do
  started=$SECONDS
  /usr/lib/wine/wine64 "$@" 2>&1 | tee "$output"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] || [ -s "$output" ] || [ $((SECONDS - started)) -gt 2 ]; then
    exit "$status"
  fi
  echo "wine64 ended with status $status before the program started (attempt $attempt)" >&2
  sleep 0.2
done
exit "$status"
