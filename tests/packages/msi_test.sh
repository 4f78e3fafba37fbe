#!/usr/bin/env bash
# The two MSIs under Wine, in a prefix of their own, as a Windows user meets
# them: for each (all users; this user only)
#   1. msiexec /i installs it; the registry values, Chrome's and Firefox's,
#      name the installed manifests, which name the installed host beside
#      them; the extension's Firefox build is there; the host's -status agrees;
#   2. the Linux Chromium, with the installed extension, fills a login form
#      through that host and nxpass-sim.exe (a Linux browser reads no Windows
#      registry, so its profile gets the installed manifest with a launcher
#      that runs the installed host under Wine);
#   3. msiexec /x removes it, and the registry and the files of the prefix
#      are as before;
#   4. the previous version, then this one over it: one product stays, of
#      this version; the previous one again is refused; this one removed,
#      all is as before.
# Last, the installed manifests hold the bytes "nxNMHost.exe -install" writes.
#
#   tests/packages/msi_test.sh MSI-DIR PREVIOUS-MSI-DIR WINDOWS-BUILD-DIR
# (WINDOWS-BUILD-DIR: bin/nxNMHost.exe and bin/nxpass-sim.exe; its wineprefix
# folder is the prefix)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

msis=$(realpath "${1:?usage: msi_test.sh MSI-DIR PREVIOUS-MSI-DIR WINDOWS-BUILD-DIR}")
previous_msis=$(realpath "${2:?previous MSIs}")
build=$(realpath "${3:?Windows build folder}")

source scripts/wine-env.sh
export WINEPREFIX=$build/wineprefix
key='SOFTWARE\Google\Chrome\NativeMessagingHosts\com.orvane_password_manager'
firefox_key='SOFTWARE\Mozilla\NativeMessagingHosts\com.orvane_password_manager'

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

wine_prepare_prefix
# A server left running for this prefix (an interrupted run) would refuse
# to start again.
"$WINESERVER" -k >/dev/null 2>&1 || true
wine_start_server
work=$(mktemp -d)
installed_msis=()
# The folder of the -install check at the end, in the prefix's drive.
check=$WINEPREFIX/drive_c/nxManifestCheck
cleanup() {
  local status=$?
  if [ -d "$check" ]; then
    "$WINE" 'C:\nxManifestCheck\nxNMHost.exe' -uninstall >/dev/null 2>&1 || true
    rm -rf "$check"
  fi
  # Whatever is still installed goes (newest first, so that a refused
  # downgrade has nothing to do with it).
  for ((i = ${#installed_msis[@]} - 1; i >= 0; i--)); do
    "$WINE" msiexec /x "${installed_msis[i]}" /qn >/dev/null 2>&1 || true
  done
  wine_stop_server
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

msi_of() { ls "$1"/nxNMHost-*-x64-"$2".msi; }
windows() { "$WINE" winepath -w "$1" 2>/dev/null; }
unix() { "$WINE" winepath -u "$1" 2>/dev/null; }
version_of() { sed -n 's/.*nxNMHost-\([0-9.]*\)-x64-.*/\1/p' <<<"$1"; }
product_code() { msiinfo export "$1" Property | sed -n 's/^ProductCode\t\(.*\)\r\?$/\1/p' | tr -d '\r'; }

# The whole registry, exported, and every file of the prefix's drive with its
# size, leaving out what is no installer's: the hardware keys made at every
# start, the display driver Wine's desktop notes when it first starts, the
# key pairs Wine's CryptoAPI stores under Software\Wine\Crypto even for the
# host's verify-only contexts (Windows keeps none), the temporary folders,
# and the empty containers of Windows Installer's own records (of the
# machine, of each user), which it makes the first time it serves them and
# keeps, as on Windows, where they are there from the start.
snapshot() {
  rm -f "$work/registry.reg"
  "$WINE" regedit /E "$(windows "$work/registry.reg")" >/dev/null 2>&1 ||
    fail "regedit could not export the registry"
  iconv -f UTF-16LE -t UTF-8 "$work/registry.reg" | tr -d '\r' | awk '
    /^\[/ {
      skip = index($0, "[HKEY_LOCAL_MACHINE\\Hardware") == 1 ||
             index($0, "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video") == 1 ||
             $0 ~ /^\[HKEY_USERS\\S-[0-9-]+\\Software\\Wine\\Crypto[]\\]/
      container = ($0 ~ /^\[HKEY_LOCAL_MACHINE\\Software\\Classes\\Installer/ ||
                   $0 ~ /^\[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer/ ||
                   $0 ~ /^\[HKEY_USERS\\S-[0-9-]+\\Software\\Microsoft\\Installer/) &&
                  $0 ~ /\\Installer(\\Features|\\Products|\\UpgradeCodes|\\UserData(\\S-[0-9-]+(\\Components|\\Products)?)?)?\]$/
      if (container) { empty = 1; next }
    }
    empty && $0 == "" { empty = 0; next }
    { empty = 0 }
    !skip' >"$1.registry"
  (cd "$WINEPREFIX/drive_c" && find . -path ./windows/temp -prune -o -path './users/*/Temp' -prune -o \
    -printf '%p %y %s\n' | sort) >"$1.files"
}

same_as() {
  local name=$1 what=$2
  snapshot "$work/now"
  for part in registry files; do
    if ! diff -u "$work/$name.$part" "$work/now.$part" >"$work/diff"; then
      cat "$work/diff" >&2
      fail "$what: the $part of the prefix differ from before (above)"
    fi
  done
}

install_msi() {
  local msi=$1
  "$WINE" msiexec /i "$(windows "$msi")" /qn >"$work/msiexec.log" 2>&1 ||
    { cat "$work/msiexec.log" >&2; fail "msiexec /i $(basename "$msi") failed"; }
  installed_msis+=("$msi")
}

uninstall_msi() {
  local msi=$1
  "$WINE" msiexec /x "$(windows "$msi")" /qn >"$work/msiexec.log" 2>&1 ||
    { cat "$work/msiexec.log" >&2; fail "msiexec /x $(basename "$msi") failed"; }
  unset 'installed_msis[-1]'
}

# The registry value's text under HKLM or HKCU, of Chrome's key or the key
# given; empty when there is none.
registered_manifest() {
  { "$WINE" reg query "$1\\${2:-$key}" /ve 2>/dev/null || true; } | tr -d '\r' |
    sed -n 's/^ *(Default) *REG_SZ *//p'
}

# True when the product is registered as installed (per machine or per user).
product_installed() {
  local code hive
  code=$(product_code "$1")
  for hive in HKLM HKCU; do
    if "$WINE" reg query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code" \
      >/dev/null 2>&1; then
      return 0
    fi
  done
  return 1
}

# Checks one installation: the registry value of `hive` names the manifest in
# `folder` (a Windows path), which names the host beside it; the host's
# -status agrees; the Linux browser fills a form through it.
check_installed() {
  local hive=$1 folder=$2 scope=$3
  local manifest exe other firefox_manifest
  manifest=$(registered_manifest "$hive")
  [ "$manifest" = "$folder\\nxNMHost.json" ] ||
    fail "$scope: $hive\\$key names \"$manifest\", not $folder\\nxNMHost.json"
  firefox_manifest=$(registered_manifest "$hive" "$firefox_key")
  [ "$firefox_manifest" = "$folder\\nxNMHost.firefox.json" ] ||
    fail "$scope: $hive\\$firefox_key names \"$firefox_manifest\", not $folder\\nxNMHost.firefox.json"
  for other in HKLM HKCU; do
    if [ "$other" != "$hive" ] && [ -n "$(registered_manifest "$other")$(registered_manifest "$other" "$firefox_key")" ]; then
      fail "$scope: the MSI registered under $other too"
    fi
  done
  python3 - "$(unix "$manifest")" "$(unix "$firefox_manifest")" <<'EOF' ||
import json, sys
for file_name in sys.argv[1:]:
    with open(file_name, encoding='utf-8') as file:
        if json.load(file)['path'] != 'nxNMHost.exe':
            sys.exit(1)
EOF
    fail "$scope: an installed manifest does not name nxNMHost.exe beside it"
  python3 - "$(unix "$folder\\nxnmhost-firefox.xpi")" <<'EOF' ||
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    manifest = json.loads(archive.read('manifest.json'))
sys.exit(0 if manifest['browser_specific_settings']['gecko']['id'] == 'nxnmhost@nxnmhost.invalid' else 1)
EOF
    fail "$scope: no Firefox build of the extension at $folder\\nxnmhost-firefox.xpi"
  exe="$folder\\nxNMHost.exe"
  [ -f "$(unix "$exe")" ] || fail "$scope: no host at $exe"
  "$WINE" "$exe" -status >"$work/status.log" 2>&1 ||
    { cat "$work/status.log" >&2; fail "$scope: $exe -status finds no registration of itself"; }
  python3 -B tests/packages/installed_host.py --extension "$(unix "$folder\\extension")" \
    --sim "$build/bin/nxpass-sim.exe" --wine-host "$exe" --manifest "$(unix "$manifest")" ||
    fail "$scope: the installed host did not fill the form"
  echo "$scope: registered in $hive for Chrome and Firefox, -status agrees, Chromium filled the form through $exe"
}

# Windows Installer's folder of cached packages, which every Windows has and
# Wine makes only when it first installs something.
mkdir -p "$WINEPREFIX/drive_c/windows/Installer"
snapshot "$work/before"
program_files=$("$WINE" cmd /c 'echo %ProgramW6432%' 2>/dev/null | tr -d '\r')
local_app_data=$("$WINE" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')

for scope in per-machine per-user; do
  if [ "$scope" = per-machine ]; then
    hive=HKLM folder="$program_files\\nxNMHost"
  else
    hive=HKCU folder="$local_app_data\\nxNMHost"
  fi
  msi=$(msi_of "$msis" "$scope")
  previous=$(msi_of "$previous_msis" "$scope")

  echo "-- $(basename "$msi"): install, fill a form, uninstall"
  install_msi "$msi"
  check_installed "$hive" "$folder" "$scope"
  uninstall_msi "$msi"
  [ -z "$(registered_manifest "$hive")$(registered_manifest "$hive" "$firefox_key")" ] ||
    fail "$scope: a registration stayed after uninstall"
  same_as before "$scope, installed and uninstalled"
  echo "$scope: uninstalled; the registry and the files are as before"

  echo "-- $(basename "$previous"), then $(basename "$msi") over it"
  install_msi "$previous"
  product_installed "$previous" || fail "$scope: $(basename "$previous") is not registered as installed"
  install_msi "$msi"
  product_installed "$msi" || fail "$scope: $(basename "$msi") is not registered as installed"
  ! product_installed "$previous" || fail "$scope: $(basename "$previous") stayed beside the newer version"
  installed_msis=("$msi")
  check_installed "$hive" "$folder" "$scope (upgraded)"
  if "$WINE" msiexec /i "$(windows "$previous")" /qn >"$work/msiexec.log" 2>&1; then
    installed_msis+=("$previous")
    fail "$scope: $(basename "$previous") installed over the newer version"
  fi
  product_installed "$msi" && ! product_installed "$previous" ||
    fail "$scope: the refused downgrade changed what is installed"
  uninstall_msi "$msi"
  same_as before "$scope, upgraded and uninstalled"
  echo "$scope: $(version_of "$previous") -> $(version_of "$msi") replaced it; the downgrade was refused; removed, all as before"
done

# The installed manifests are what the host's own -install writes beside it
# (done last: -install and -uninstall leave the parent keys behind).
echo "-- the MSIs' manifests and the ones -install writes"
mkdir "$check"
cp "$build/bin/nxNMHost.exe" "$check/"
extension_id=$(python3 -B -c 'import sys
sys.path.insert(0, "tests/browser")
import chromium_end_to_end as e
print(e.extension_id())')
"$WINE" 'C:\nxManifestCheck\nxNMHost.exe' -install -extension="$extension_id" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "nxNMHost.exe -install failed"; }
cp "$check/nxNMHost.json" "$work/written.json"
cp "$check/nxNMHost.firefox.json" "$work/written.firefox.json"
"$WINE" 'C:\nxManifestCheck\nxNMHost.exe' -uninstall >/dev/null 2>&1 || fail "nxNMHost.exe -uninstall failed"
rm -rf "$check"
# -uninstall leaves the keys above its own; those that were not there before
# go, so that the next run starts from the same registry.
for parent in 'SOFTWARE\Google\Chrome\NativeMessagingHosts' 'SOFTWARE\Google\Chrome' 'SOFTWARE\Google' \
  'SOFTWARE\Mozilla\NativeMessagingHosts' 'SOFTWARE\Mozilla'; do
  if ! grep -qixF "[HKEY_LOCAL_MACHINE\\$parent]" "$work/before.registry"; then
    "$WINE" reg delete "HKLM\\$parent" /f >/dev/null 2>&1 || true
  fi
done
msiextract -C "$work/extracted" "$(msi_of "$msis" per-machine)" >/dev/null
for name in nxNMHost.json nxNMHost.firefox.json; do
  extracted=$(find "$work/extracted" -name "$name" | head -n 1)
  [ -n "$extracted" ] || fail "the MSI holds no $name"
  cmp "$work/written.${name#nxNMHost.}" "$extracted" ||
    fail "the MSIs' $name differs from what nxNMHost.exe -install writes"
done
echo "the MSIs' manifests are byte for byte what -install writes"
echo "MSIs under Wine: passed"
