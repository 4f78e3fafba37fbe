#!/usr/bin/env bash
# Installs, on Debian 12, whatever of the build's and tests' packages is
# missing (nothing when all are there).
set -euo pipefail

packages=(
  cmake ninja-build g++ libtsan2 googletest libbenchmark-dev rapidjson-dev zlib1g-dev nettle-dev
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 clang libclang-rt-14-dev clang-format-14
  clang-tidy-14 ccache
  chromium python3 firefox-esr python3-websockets
  dpkg-dev lintian wixl msitools
)
# The linter of the Firefox extension runs on Node.js: the machine's own when
# there is one, else Debian's.
command -v npm >/dev/null || packages+=(npm)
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
