#!/usr/bin/env bash
# run_regression.sh TARGET HEXFILE WORKDIR: runs one kept input (hex text,
# whitespace ignored) through its target once.
set -euo pipefail
target=$1 hex=$2 work=$3
mkdir -p "$work"
input="$work/$(basename "$hex" .hex).bin"
"${PYTHON:-python3}" -c "import sys; sys.stdout.buffer.write(bytes.fromhex(open(sys.argv[1]).read()))" "$hex" >"$input"
exec "$target" -rss_limit_mb=2048 -timeout=10 "$input"
