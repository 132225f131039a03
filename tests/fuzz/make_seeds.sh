#!/usr/bin/env bash
# make_seeds.sh FUZZ_SEEDS PYTHON ROOT OUTDIR: the seed corpora, made afresh.
set -euo pipefail
seeds=$1 python=$2 root=$3 out=$4
rm -rf "$out"
"$seeds" "$out"
"$python" "$root/tests/tools/jpeg_fixtures.py" --fuzz-seeds "$out/jpeg"
