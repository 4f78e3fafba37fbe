#!/usr/bin/env bash
# The Debian packages as a user meets them, installed for real into this
# machine (CI runs as root on a throwaway machine; elsewhere through sudo):
#   1. lintian: no error and no warning on either package;
#   2. apt-get install of both; the manifests in /etc are the links to the
#      one in /usr/share, and Firefox's in /usr/lib/mozilla the link to its
#      own there, each with the bytes "nxNMHost -install" writes as root into
#      the same folder; the extension's Firefox build is there;
#   3. a real headless Chromium, run by an unprivileged user with a fresh
#      profile and no registration of its own, fills a login form through the
#      installed host, with the extension from /usr/share/nxnmhost/extension
#      and the installed nxpass-sim; so does Firefox ESR with the installed
#      nxnmhost-firefox.xpi, finding the host through /usr/lib/mozilla;
#   4. apt-get remove leaves no manifest naming a program that is gone, and
#      apt-get purge leaves /etc, /usr and /opt as they were before;
#   5. the same after an upgrade from an earlier version.
# Whatever fails, the packages are purged again before it ends.
#
#   tests/packages/deb_test.sh DIR   (DIR holds nxnmhost_*.deb and nxpass-sim_*.deb)
set -euo pipefail
cd "$(dirname "$0")/../.."

debs=${1:?usage: deb_test.sh DIR-OF-THE-DEBS}
host_deb=$(ls "$debs"/nxnmhost_*.deb)
sim_deb=$(ls "$debs"/nxpass-sim_*.deb)
host_deb=$(realpath "$host_deb") sim_deb=$(realpath "$sim_deb")

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
host_name=com.orvane_password_manager
shared=/usr/share/nxnmhost/native-messaging-hosts/$host_name.json
shared_firefox=/usr/share/nxnmhost/native-messaging-hosts/firefox/$host_name.json
firefox_folder=/usr/lib/mozilla/native-messaging-hosts
folders=(/etc/opt/chrome/native-messaging-hosts /etc/chromium/native-messaging-hosts
  /etc/opt/brave/native-messaging-hosts /etc/opt/vivaldi/native-messaging-hosts
  /etc/opt/edge/native-messaging-hosts "$firefox_folder")
# The manifest a folder's link names.
shared_of() {
  if [ "$1" = "$firefox_folder" ]; then echo "$shared_firefox"; else echo "$shared"; fi
}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# True while dpkg has the package in any state but gone (installed, or
# removed with its configuration kept).
known() {
  local state
  state=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != not-installed ]
}

echo "-- lintian"
# Info tags are shown too; only errors and warnings fail. Run as root,
# lintian adds a line that says so.
status=0
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$host_deb" "$sim_deb" \
  >"${TMPDIR:-/tmp}/nx-lintian.$$" 2>&1 || status=$?
grep -v 'running with root privileges' "${TMPDIR:-/tmp}/nx-lintian.$$" || true
rm -f "${TMPDIR:-/tmp}/nx-lintian.$$"
((status == 0)) || fail "lintian reports errors or warnings (above)"

for package in nxnmhost nxpass-sim; do
  if known "$package"; then
    fail "$package is on this machine already; remove it (apt-get purge $package) before the test"
  fi
done

work=$(mktemp -d)
chmod 0755 "$work"
cleanup() {
  local status=$?
  for package in nxnmhost nxpass-sim; do
    if known "$package"; then
      DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "$package" >/dev/null 2>&1 || true
    fi
  done
  $sudo rm -rf "$work"
  exit $status
}
trap cleanup EXIT

# Every entry with its type, mode, owners, size of a regular file and the
# target of a link: what a purge must give back.
listing() {
  $sudo find /etc /usr /opt -xdev -printf '%p %y %m %u %g %l\n' 2>/dev/null | sort
  $sudo find /etc /usr /opt -xdev -type f -printf '%p %s\n' 2>/dev/null | sort
}
listing >"$work/before"

echo "-- apt-get install"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$host_deb" "$sim_deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install failed"; }
[ -x /usr/bin/nxNMHost ] && [ -x /usr/bin/nxpass-sim ] || fail "the programs are not in /usr/bin"
command -v nxNMHost >/dev/null || fail "nxNMHost is not on PATH"
[ -f /usr/share/nxnmhost/extension/manifest.json ] || fail "no extension in /usr/share/nxnmhost/extension"
xpi=/usr/share/nxnmhost/nxnmhost-firefox.xpi
python3 - "$xpi" <<'EOF' || fail "$xpi is no Firefox build of the extension"
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    manifest = json.loads(archive.read('manifest.json'))
sys.exit(0 if manifest['browser_specific_settings']['gecko']['id'] == 'nxnmhost@nxnmhost.invalid' else 1)
EOF
for package in nxnmhost nxpass-sim; do
  version=$(dpkg-query -W -f='${Version}' "$package")
  zcat "/usr/share/doc/$package/changelog.gz" | head -n 1 | grep -qF "$package ($version)" ||
    fail "the changelog of $package has no entry for $version first (packaging/debian/$package.changelog)"
done

# The manifests: links to the shared one, which holds what the host's own
# registration as root writes (into a throwaway root).
fake_root=$work/fake-root
mkdir "$fake_root"
extension_id=$(python3 -B -c 'import sys
sys.path.insert(0, "tests/browser")
import chromium_end_to_end as e
e.EXTENSION = "/usr/share/nxnmhost/extension"
print(e.extension_id())')
$sudo /usr/bin/nxNMHost -install -extension="$extension_id" -test-root="$fake_root" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "nxNMHost -install into a throwaway root failed"; }
written=$(cd "$fake_root" && $sudo find . -type f -name "$host_name.json" | sed 's/^\.//' | sort)
expected=$(printf '%s\n' "${folders[@]/%//$host_name.json}" | sort)
[ "$written" = "$expected" ] ||
  fail "nxNMHost -install as root writes $(echo $written), the package links $(echo $expected)"
for folder in "${folders[@]}"; do
  link=$folder/$host_name.json
  target=$(shared_of "$folder")
  [ -L "$link" ] && [ "$(readlink -f "$link")" = "$target" ] || fail "$link is no link to $target"
  [ "$(dpkg-query -S "$link" 2>/dev/null)" = "nxnmhost: $link" ] ||
    fail "$link is not the package's own (dpkg would not remove it with the package)"
  $sudo cmp "$fake_root$link" "$link" ||
    fail "$link differs from what nxNMHost -install writes as root ($fake_root$link)"
done
echo "manifests: the links in /etc name $shared, the one in $firefox_folder $shared_firefox, as -install writes them"

echo "-- Chromium, as an unprivileged user, fills a login form through the installed host"
# "nobody" with a home of its own in a folder of its own; the scripts are
# copied there, as the tree may not be readable for it.
user_work=$work/user
mkdir -p "$user_work/tests/browser" "$user_work/tests/packages" "$user_work/home"
cp tests/browser/chromium_end_to_end.py tests/browser/firefox_end_to_end.py "$user_work/tests/browser/"
cp tests/packages/installed_host.py tests/packages/installed_firefox.py "$user_work/tests/packages/"
$sudo chown -R 65534:65534 "$user_work"
run_as_user=(env HOME="$user_work/home")
if [ "$(id -u)" = 0 ]; then
  run_as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups "${run_as_user[@]}")
else
  run_as_user=(sudo -u "#65534" -g "#65534" "${run_as_user[@]}")
fi
(cd "$user_work" && "${run_as_user[@]}" TMPDIR="$user_work" python3 -B tests/packages/installed_host.py \
  --extension /usr/share/nxnmhost/extension --sim /usr/bin/nxpass-sim --host /usr/bin/nxNMHost) ||
  fail "the installed host did not fill the form"
echo "filled by /usr/bin/nxNMHost, found through /etc/chromium/native-messaging-hosts"
echo "-- Firefox, as an unprivileged user, fills a login form through the installed host"
(cd "$user_work" && "${run_as_user[@]}" TMPDIR="$user_work" /usr/bin/python3 -B tests/packages/installed_firefox.py \
  --xpi "$xpi" --sim /usr/bin/nxpass-sim --host /usr/bin/nxNMHost --manifest "$firefox_folder/$host_name.json") ||
  fail "the installed host did not fill the form in Firefox"
echo "filled in Firefox by /usr/bin/nxNMHost, found through $firefox_folder"

echo "-- apt-get remove, then purge"
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq nxnmhost nxpass-sim >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get remove failed"; }
for folder in "${folders[@]}"; do
  manifest=$folder/$host_name.json
  if [ -e "$manifest" ] || [ -L "$manifest" ]; then
    fail "apt-get remove left $manifest"
  fi
done

# Purges what dpkg still knows of (a package with a postrm stays until
# purged), and compares the file system with the one before.
purge_and_compare() {
  local package still=()
  for package in nxnmhost nxpass-sim; do
    if known "$package"; then still+=("$package"); fi
  done
  if ((${#still[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "${still[@]}" >"$work/apt.log" 2>&1 ||
      { cat "$work/apt.log" >&2; fail "apt-get purge failed"; }
  fi
  for package in nxnmhost nxpass-sim; do
    if known "$package"; then fail "dpkg still knows $package after the purge"; fi
  done
  listing >"$work/after"
  if ! diff -u "$work/before" "$work/after" >"$work/listing.diff"; then
    cat "$work/listing.diff" >&2
    fail "$1: /etc, /usr and /opt differ from before the installation (above)"
  fi
}
purge_and_compare "after purge"
echo "removed: no manifest left; purged: /etc, /usr and /opt as before"

echo "-- an upgrade: the same files as an earlier version, then this package over it"
# The maintainer scripts of both versions run: the folders noted before the
# first installation are still put back when the upgraded package goes.
version=$(dpkg-deb -f "$host_deb" Version)
mkdir "$work/earlier"
dpkg-deb -R "$host_deb" "$work/earlier/tree"
sed -i "s/^Version: .*/Version: $version~earlier/" "$work/earlier/tree/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/earlier/tree" "$work/earlier/nxnmhost.deb" >/dev/null
for deb in "$work/earlier/nxnmhost.deb" "$host_deb"; do
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb" \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install $deb failed"; }
done
[ "$(dpkg-query -W -f='${Version}' nxnmhost)" = "$version" ] || fail "the upgrade did not install $version"
for folder in "${folders[@]}"; do
  [ "$(readlink -f "$folder/$host_name.json")" = "$(shared_of "$folder")" ] ||
    fail "after the upgrade, $folder/$host_name.json is no link to $(shared_of "$folder")"
done
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq nxnmhost >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get remove failed after the upgrade"; }
purge_and_compare "after an upgrade and a purge"
echo "upgraded from $version~earlier to $version; purged: /etc, /usr and /opt as before"
echo "Debian packages: passed"
