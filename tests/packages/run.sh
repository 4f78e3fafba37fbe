#!/usr/bin/env bash
# Makes the packages with scripts/package.sh and tests them: the Debian
# packages installed for real into this machine (tests/packages/deb_test.sh),
# the MSIs under Wine (tests/packages/msi_test.sh), with an upgrade from an
# MSI of an older version made from the same binaries. The builds go to
# build/package-linux and build/package-windows, or $NX_PACKAGE_BUILD-*.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${NX_PACKAGE_BUILD:-build/package}
out=$build-test
rm -rf "$out"

echo "-- scripts/package.sh"
scripts/package.sh --output "$out/current"
tests/packages/deb_test.sh "$out/current"

current=$(ls "$out"/current/nxNMHost-*-x64-per-machine.msi | sed -n 's/.*nxNMHost-\([0-9.]*\)-x64-.*/\1/p')
# A version below this one: its last number that is not 0 lowered, the ones
# after it 9 (1.2.0 gives 1.1.9).
previous=$(python3 -c 'import sys
parts = [int(part) for part in sys.argv[1].split(".")]
last = max(i for i, part in enumerate(parts) if part > 0)
parts[last] -= 1
parts[last + 1:] = [9] * (len(parts) - last - 1)
print(".".join(map(str, parts)))' "$current")
echo "-- the MSIs of version $previous, to upgrade from"
scripts/package.sh --msi --msi-version "$previous" --output "$out/previous" >/dev/null
cmake --build "$build-windows" --target nxpass-sim >/dev/null
tests/packages/msi_test.sh "$out/current" "$out/previous" "$build-windows"
