#!/usr/bin/env bash
# Runs an x86_64 Windows program under wine64 in the project's own prefix,
# with a time limit. The prefix is made once and reused. Without a display,
# one Xvfb server per prefix is started and kept: every Wine process of a
# prefix must share one X server, or the desktop process dies with the first
# server and later windows cannot be created.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${QEL_WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine=/usr/lib/wine/wine64

if [ -z "${DISPLAY:-}" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 8
    display=$(cat "$WINEPREFIX.display" 2>/dev/null || true)
    if [ -z "$display" ] || ! xdpyinfo -display "$display" >/dev/null 2>&1; then
      . "$root/scripts/lib/xvfb.sh"
      start_xvfb
      echo "$DISPLAY" > "$WINEPREFIX.display"
    fi
  ) 8>"$WINEPREFIX.display.lock"
  DISPLAY=$(cat "$WINEPREFIX.display")
  export DISPLAY
fi

if [ ! -f "$WINEPREFIX/.qel-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.qel-ready" ]; then
      "$wine" wineboot -i >/dev/null 2>&1
      # A crash ends the program at once instead of waiting in a dialog.
      "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      /usr/lib/wine/wineserver -w
      touch "$WINEPREFIX/.qel-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

timeout -k 5 "${QEL_TIMEOUT:-180}" "$wine" "$@"
