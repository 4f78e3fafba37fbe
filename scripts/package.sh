#!/usr/bin/env bash
# Makes the packages a user installs:
#   - Debian: nxnmhost (the host in /usr/bin, its manual, the extension in
#     /usr/share/nxnmhost/extension and its Firefox build in
#     /usr/share/nxnmhost/nxnmhost-firefox.xpi, its manifest linked into every
#     Chromium browser's system folder in /etc and Firefox's linked into
#     /usr/lib/mozilla/native-messaging-hosts) and nxpass-sim (the simulated
#     password manager for trying it), with CPack from the CMake install rules, built with Debian's
#     hardening flags;
#   - Windows: two MSIs made with wixl, one for every user of the machine
#     (Program Files, HKEY_LOCAL_MACHINE) and one for the current user only
#     (local application data, HKEY_CURRENT_USER), each registering the host
#     for the Chromium family and Firefox and bringing both extensions.
#
#   scripts/package.sh [--deb] [--msi] [--msi-version X.Y.Z] [--output DIR]
#
# Without --deb or --msi it makes both. The packages land in build/packages
# (or DIR); the builds go to build/package-linux and build/package-windows, or
# to $NX_PACKAGE_BUILD-linux and -windows. --msi-version gives the MSIs
# another version than the project's (to test an upgrade between two).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

make_deb=0 make_msi=0 msi_version="" output=build/packages
while (($#)); do
  case "$1" in
    --deb) make_deb=1 ;;
    --msi) make_msi=1 ;;
    --msi-version) msi_version=${2:?--msi-version needs X.Y.Z}; shift ;;
    --output) output=${2:?--output needs a folder}; shift ;;
    *) echo "package.sh: unknown argument \"$1\" (--deb, --msi, --msi-version X.Y.Z, --output DIR)" >&2
       exit 2 ;;
  esac
  shift
done
if ((make_deb + make_msi == 0)); then make_deb=1 make_msi=1; fi

scripts/install-deps.sh >&2

build=${NX_PACKAGE_BUILD:-build/package}
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
jobs=$(nproc)
mkdir -p "$output"
output=$(cd "$output" && pwd)

project_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"
}

if ((make_deb)); then
  dir=$build-linux
  # Debian's flags with all of its hardening (PIE, bind-now, fortified
  # functions, stack protector, relro), given on every configure. Left out:
  # -g and the prefix map of this folder, which serve only debug information
  # and __FILE__, neither of which the stripped programs keep; without them
  # the flags are the same in every clone, and ccache serves CI's fresh one.
  # Read one by one, never exported: exported CFLAGS and LDFLAGS would reach
  # the Windows configure below too (ld of mingw-w64 knows no -z relro).
  debian_flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
  without_debug() {
    local flag kept=()
    for flag in $1; do
      case "$flag" in -g | -ffile-prefix-map=*) ;; *) kept+=("$flag") ;; esac
    done
    echo "${kept[*]}"
  }
  cppflags=$(debian_flags CPPFLAGS)
  cflags=$(without_debug "$(debian_flags CFLAGS)")
  cxxflags=$(without_debug "$(debian_flags CXXFLAGS)")
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNX_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$cppflags $cflags" -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$(debian_flags LDFLAGS)" >/dev/null
  cmake --build "$dir" -j "$jobs" --target nxNMHost nxpass-sim firefox-extension
  rm -f "$dir"/*.deb
  (cd "$dir" && cpack -G DEB >/dev/null)
  for deb in "$dir"/*.deb; do
    cp "$deb" "$output/"
    echo "$output/$(basename "$deb")"
  done
fi

if ((make_msi)); then
  dir=$build-windows
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DNX_WARNINGS_AS_ERRORS=ON -DNX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target nxNMHost firefox-extension
  version=${msi_version:-$(project_version "$dir")}
  for scope in per-machine per-user; do
    msi=$output/nxNMHost-$version-x64-$scope.msi
    python3 packaging/windows/make-msi.py --wxs "packaging/windows/nxNMHost-$scope.wxs" \
      --version "$version" --host "$dir/bin/nxNMHost.exe" --manifest "$dir/packaging/nxNMHost.json" \
      --firefox-manifest "$dir/packaging/nxNMHost.firefox.json" --xpi "$dir/nxnmhost-firefox.xpi" \
      --copyright packaging/debian/copyright --extension extension --output "$msi"
    echo "$msi"
  done
fi
