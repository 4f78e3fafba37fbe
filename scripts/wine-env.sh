# Wine for the Windows test run: a 64-bit prefix inside the build tree, with
# the null graphics driver so that hidden windows work without a display.
# Source this file; it exports the environment and defines three functions.

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
export WINEPREFIX="${WINEPREFIX:-$(pwd)/build/windows/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

wine_prepare_prefix() {
  if [ -f "$WINEPREFIX/.nx-ready" ]; then return; fi
  echo "Preparing the Wine prefix in $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot -i >/dev/null 2>&1
  "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  "$WINESERVER" -w
  touch "$WINEPREFIX/.nx-ready"
}

# Started here, not by the first test: a server started by a test inherits
# that test's output and makes every captured run wait for it.
# The same holds for Wine's services (services.exe, rpcss): the first process
# that needs them (COM, the shell) starts them with its own standard handles,
# and the test that did so then waits for them until its time-out. wineboot
# starts them here, detached from any test's output.
wine_start_server() {
  "$WINESERVER" -p </dev/null >/dev/null 2>&1
  "$WINE" wineboot </dev/null >/dev/null 2>&1 || true
}

wine_stop_server() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
}
