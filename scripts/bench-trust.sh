#!/usr/bin/env bash
# Prints unpacking figures for 32 MiB of random data under wine64: plain,
# signed (SHA-1 of the entry + RSA check), and signed and written through the
# crypto module's encrypted output (AES-256-GCM per 64 KiB chunk).
# Medians of QEL_BENCH_RUNS (9) alternating runs of each.
# A measurement, not a test: nothing here passes or fails on speed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[ -x build/native/qelpack ] && [ -f build/win64/qelcrypto.dll ] || scripts/build.sh >/dev/null
dir=build/bench-trust
rm -rf "$dir" && mkdir -p "$dir"
head -c $((32 * 1024 * 1024)) /dev/urandom > "$dir/random.dat"
cp build/win64/qelcrypto.dll "$dir/"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$dir/key.pem" 2>/dev/null
openssl pkey -in "$dir/key.pem" -pubout -out "$dir/key.pub.pem"
# The client's parameter file: component A the exponent, B the modulus.
python3 - "$dir" "$root" <<'PY'
import subprocess, sys
d = sys.argv[1]
sys.path.insert(0, f"{sys.argv[2]}/tests/tools")
import client_format
subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", f"{d}/client.pem"],
               check=True, capture_output=True)
out = subprocess.run(["openssl", "rsa", "-in", f"{d}/client.pem", "-noout", "-modulus"], check=True,
                     capture_output=True, text=True).stdout
n = bytes.fromhex(out.strip().split("=", 1)[1])
f = client_format.parameter_file("Bench", bytes.fromhex("0123456789abcdef"), (24, (65537).to_bytes(3, "big")),
                                 (len(n) * 8, n), fill=b"\0")
import os
os.makedirs(f"{d}/client/ZORVIK/DAT", exist_ok=True)
open(f"{d}/client/ZORVIK/DAT/S001.PAR", "wb").write(bytes(f))
PY
head='stub = "'$root'/build/win64/qelstub.exe"
[setup]
program = "'$root'/build/win64/testsetup.exe"
[[file]]
source = "random.dat"'
printf '%s\n' "$head" > "$dir/plain.toml"
printf '%s\n[trust]\nmodule = "qelcrypto.dll"\npublic_key = "key.pub.pem"\nsigning_key = "key.pem"\n' "$head" > "$dir/signed.toml"
printf '%s\n[trust]\nmodule = "qelcrypto.dll"\nsigning_key = "client.pem"\n[client]\nidentity = "Bench"\nkey_id = "0123456789ABCDEF"\ndirectory = "%s/client"\nfile_code = "001"\n' \
  "$head" "$root/$dir" > "$dir/encrypted.toml"

w() { echo "Z:${1//\//\\}"; }
kinds="plain signed encrypted"
for kind in $kinds; do
  build/native/qelpack build "$dir/$kind.toml" -o "$dir/$kind.exe"
  mkdir -p "$dir/$kind-temp" "$dir/$kind-start"
done
# The kinds in turn, several times; qelrun times the package's own process.
runs="${QEL_BENCH_RUNS:-9}"
: > "$dir/times.txt"
for _ in $(seq "$runs"); do
  for kind in $kinds; do
    scripts/wine-run.sh build/win64/qelrun.exe --result "$(w "$root/$dir/$kind.json")" --cwd "$(w "$root/$dir/$kind-start")" \
      --env "TEMP=$(w "$root/$dir/$kind-temp")" --env "TMP=$(w "$root/$dir/$kind-temp")" -- "$(w "$root/$dir/$kind.exe")" /SILENT >/dev/null 2>&1
    python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(sys.argv[2], r["exit_code"], (r["end_ms"] - r["start_ms"]) / 1000)' \
      "$dir/$kind.json" "$kind" >> "$dir/times.txt"
  done
done
python3 - "$dir/times.txt" <<'PY'
import collections, statistics, sys
seconds, codes = collections.defaultdict(list), collections.defaultdict(set)
for line in open(sys.argv[1]):
    kind, code, s = line.split()
    seconds[kind].append(float(s))
    codes[kind].add(int(code))
plain = statistics.median(seconds["plain"])
for kind, values in seconds.items():
    m = statistics.median(values)
    print(f"{kind:>9}: exit {sorted(codes[kind])}, median {m:.2f} s of {len(values)} runs for 32 MiB, "
          f"{32 / m:.1f} MiB/s, {m / plain:.2f}x plain (the package's process under wine64)")
PY
