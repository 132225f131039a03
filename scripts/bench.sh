#!/usr/bin/env bash
# Prints packing and unpacking figures for a package of 64 MiB of data
# (half compressible text, half random) run silently under wine64.
# A measurement, not a test: nothing here passes or fails on speed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[ -x build/native/qelpack ] && [ -f build/win64/qelstub.exe ] || scripts/build.sh >/dev/null
dir=build/bench
rm -rf "$dir" && mkdir -p "$dir/temp" "$dir/start"
python3 - "$dir" <<'PY'
import os, sys
d = sys.argv[1]
with open(f"{d}/text.dat", "wb") as f:
    line = b"the quick brown fox jumps over the lazy dog 0123456789\r\n"
    f.write(line * (32 * 1024 * 1024 // len(line)))
with open(f"{d}/random.dat", "wb") as f:
    f.write(os.urandom(32 * 1024 * 1024))
PY
cat > "$dir/bench.toml" <<TOML
stub = "$root/build/win64/qelstub.exe"
[setup]
program = "$root/build/win64/testsetup.exe"
[[file]]
source = "text.dat"
[[file]]
source = "random.dat"
TOML
start=$(date +%s.%N)
build/native/qelpack build "$dir/bench.toml" -o "$dir/bench.exe"
packed=$(date +%s.%N)
w() { echo "Z:${1//\//\\}"; }
scripts/wine-run.sh build/win64/qelrun.exe --result "$(w "$root/$dir/run.json")" --cwd "$(w "$root/$dir/start")" \
  --env "TEMP=$(w "$root/$dir/temp")" --env "TMP=$(w "$root/$dir/temp")" -- "$(w "$root/$dir/bench.exe")" /SILENT >/dev/null 2>&1
python3 - "$dir" "$start" "$packed" <<'PY'
import json, os, sys
d, start, packed = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
run = json.load(open(f"{d}/run.json"))
size = os.path.getsize(f"{d}/bench.exe")
seconds = (run["end_ms"] - run["start_ms"]) / 1000
print(f"input 64.0 MiB (32 MiB text, 32 MiB random); package {size / 2**20:.1f} MiB")
print(f"qelpack build: {packed - start:.2f} s (ASan debug build)")
print(f"silent run under wine64 (unpack, start setup, delete): {seconds:.2f} s, exit code {run['exit_code']}")
print(f"unpack throughput: {64 / seconds:.0f} MiB/s")
PY
