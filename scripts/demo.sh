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
build/native/qelpack build examples/demo/package.toml -o "$out/demo-win32.exe"
# The same manifest with the x86_64 stub and setup program, for wine64.
sed -e 's#build/win32/#build/win64/#g' examples/demo/package.toml > examples/demo/.package-win64.toml
trap 'rm -f examples/demo/.package-win64.toml' EXIT
build/native/qelpack build examples/demo/.package-win64.toml -o "$out/demo-win64.exe"
build/native/qelpack inspect "$out/demo-win64.exe"

run_demo() {
  scripts/wine-run.sh build/win64/qelrun.exe --result "Z:${root//\//\\}\\build\\demo\\run.json" \
    -- "Z:${root//\//\\}\\build\\demo\\demo-win64.exe" "$@" >/dev/null
}
run_demo
python3 - "$out/run.json" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))
for box in run["dialogs"]:
    print(f"[{box['title']}]\n{box['text']}\n")
print(f"exit code: {run['exit_code']}")
sys.exit(0 if run["exit_code"] == 0 else 1)
PY
