#!/usr/bin/env bash
# Builds the demo package and runs it under Wine the way a user would
# (double-click: splash, progress window, the demo's message), then prints the
# exit code. The x86_64 twin of the product runs here; the 32-bit package is
# written beside it as build/demo/demo-win32.exe.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/build.sh >/dev/null

out=build/demo
mkdir -p "$out"
# The packer as package authors get it.
qelpack=build/release/qelpack
$qelpack build examples/demo/package.toml -o "$out/demo-win32.exe"
# One X server for the run, so that the screenshot sees the demo's windows.
XVFB_PID=
if [ -z "${DISPLAY:-}" ]; then
  . scripts/lib/xvfb.sh
  start_xvfb
fi
trap '[ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null' EXIT
# The same manifest with the x86_64 stub and setup program, for wine64. It
# lives in the build tree, so its relative paths become absolute.
sed -e "s#\"\.\./\.\./build/win32/#\"$root/build/win64/#g" -e "s#\"\.\./\.\./#\"$root/#g" \
  -e "s#source = \"files/#source = \"$root/examples/demo/files/#g" examples/demo/package.toml >"$out/package-win64.toml"
$qelpack build "$out/package-win64.toml" -o "$out/demo-win64.exe"
$qelpack inspect "$out/demo-win64.exe"

# A prefix of the demo's own in which Wine draws the window frames itself:
# with no window manager on the X server, the progress window's caption
# would not show in the screenshot.
export QEL_WINEPREFIX="$root/$out/wineprefix"
scripts/wine-run.sh reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1

run_demo() {
  scripts/wine-run.sh build/win64/qelrun.exe --result "Z:${root//\//\\}\\build\\demo\\run.json" \
    -- "Z:${root//\//\\}\\build\\demo\\demo-win64.exe" "$@" >/dev/null
}
# A screenshot while the splash and the progress window are up: the splash
# stays at least 3 seconds, and the progress window comes up right after it.
screenshot() {
  for _ in $(seq 1 600); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"qelstub demo setup"'; then
      sleep 1
      import -window root build/demo.png && echo "screenshot: build/demo.png"
      return 0
    fi
    sleep 0.1
  done
  echo "no progress window appeared: no screenshot" >&2
}
rm -f build/demo.png
screenshot &
shot_pid=$!
run_demo
wait "$shot_pid"
python3 - "$out/run.json" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))
for box in run["dialogs"]:
    print(f"[{box['title']}]\n{box['text']}\n")
print(f"exit code: {run['exit_code']}")
sys.exit(0 if run["exit_code"] == 0 else 1)
PY
