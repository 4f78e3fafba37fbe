#!/usr/bin/env bash
# Mozilla's validator, addons-linter, on the Firefox build of the extension
# that a build folder holds (default build/linux): no error and no warning
# may stand. The linter is the version of tests/browser/addons-linter,
# installed with npm into build/npm on the first run (and again when that
# version changes).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
pinned=tests/browser/addons-linter
npm_dir=build/npm
linter=$npm_dir/node_modules/.bin/addons-linter

if [ ! -d "$build/extension-firefox" ]; then
  echo "no $build/extension-firefox: build the target firefox-extension first" >&2
  exit 1
fi
if [ ! -x "$linter" ] || ! cmp -s "$pinned/package-lock.json" "$npm_dir/package-lock.json"; then
  mkdir -p "$npm_dir"
  cp "$pinned/package.json" "$pinned/package-lock.json" "$npm_dir/"
  npm ci --prefix "$npm_dir" --no-audit --no-fund --loglevel=error
fi
"$linter" --warnings-as-errors --boring "$build/extension-firefox"
