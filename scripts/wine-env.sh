# Wine for the Windows test run: a 64-bit prefix inside the build tree, with
# the null graphics driver so that hidden windows work without a display.
# Source this file; it exports the environment and defines three functions.

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
# Always this one: the ctest preset names the same prefix, whatever the caller set.
export WINEPREFIX="$(pwd)/build/windows/wineprefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

# Wine backs each section a program makes (CreateFileMapping on the paging
# file: every transport block) with a deleted file in its server directory,
# which Debian's Wine makes under $TMPDIR. Under /tmp on a disk every page of a
# block is a page of a disk file: a 16 MiB page's block took 13-17 ms to wipe
# there and 1.5 ms in memory. Windows keeps such sections in memory, so the
# server directory goes to the memory file system when it has room. Every Wine
# program must see the same directory, or it starts a server of its own.
if [ -z "${NX_WINE_KEEP_TMPDIR:-}" ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
  [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -ge 2097152 ]; then
  export TMPDIR=/dev/shm
fi

wine_prepare_prefix() {
  if [ -f "$WINEPREFIX/.nx-ready" ]; then return; fi
  echo "Preparing the Wine prefix in $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # A server left running for this prefix would never let "-w" below return.
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINE" wineboot -i >/dev/null 2>&1
  "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  "$WINESERVER" -w
  touch "$WINEPREFIX/.nx-ready"
}

# Started here, not by the first test: a server started by a test inherits
# that test's output and makes every captured run wait for it.
# Wine's services (services.exe, rpcss) and its desktop process
# (explorer.exe) start with the standard handles of the first program that
# needs them, and keep them open: a test that caused it would wait for them
# until its time-out. They are started here, detached from any test's output:
# wineboot brings up the services, and a window held by the test peer brings
# up the desktop and keeps it for the whole run (the desktop closes a second
# after its last user has gone, and a program started while it closes can
# fail to start). The holder ends with the server.
wine_start_server() {
  "$WINESERVER" -p </dev/null >/dev/null 2>&1
  "$WINE" wineboot </dev/null >/dev/null 2>&1 || true
  local peer=build/windows/bin/nxWindowPeer.exe
  if [ -f "$peer" ]; then
    local said
    said=$(mktemp)
    "$WINE" "$peer" --hold </dev/null >"$said" 2>/dev/null &
    for _ in $(seq 300); do
      if grep -q '^held' "$said"; then break; fi
      sleep 0.1
    done
    rm -f "$said"
  fi
}

wine_stop_server() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
}
