#!/usr/bin/env bash
# The host's whole job, shown: builds the host and the simulated password
# manager (Linux, optimised), then starts nxpass-sim with a credential, a
# headless Chromium with the extension and a login page served on 127.0.0.1.
# The page load travels through the host to the password manager and the
# login comes back into the form; it prints which fields were filled with
# which login, saves a screenshot of the filled page, and ends by itself,
# leaving no process behind.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target nxNMHost nxpass-sim >/dev/null
mkdir -p build/demo
exec python3 tests/browser/chromium_end_to_end.py --bin build/linux-release/bin --demo \
  --screenshot build/demo/filled-page.png
