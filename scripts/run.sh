#!/usr/bin/env bash
# Builds the host (Linux, optimised) and starts it on this terminal's standard
# input and output, as a browser would start it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target nxNMHost nxpass-sim >/dev/null
exec build/linux-release/bin/nxNMHost "$@"
