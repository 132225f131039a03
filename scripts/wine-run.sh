#!/usr/bin/env bash
# Runs an x86_64 Windows program under wine64 in the project's own prefix,
# with a time limit. The prefix is made once and reused. Without a display an
# Xvfb server is started for the one run.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${QEL_WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine=/usr/lib/wine/wine64

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

if [ ! -f "$WINEPREFIX/.qel-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.qel-ready" ]; then
      "$wine" wineboot -i >/dev/null 2>&1
      /usr/lib/wine/wineserver -w
      touch "$WINEPREFIX/.qel-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

timeout -k 5 "${QEL_TIMEOUT:-180}" "$wine" "$@"
