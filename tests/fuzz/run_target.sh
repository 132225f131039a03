#!/usr/bin/env bash
# run_target.sh TARGET SECONDS CORPUS SEEDS ARTIFACTS [RUNS]: one bounded run of
# a fuzz target; exit status non-zero on a crash, a leak, an out-of-memory or
# a timeout. The last lines give the executions and the corpus size.
set -euo pipefail
target=$1 seconds=$2 corpus=$3 seeds=$4 artifacts=$5 runs=${6:--1}
mkdir -p "$corpus" "$artifacts"
name=$(basename "$target")
# libjpeg reports warnings on stderr; libFuzzer keeps its own reports.
quiet=()
[ "$name" = fuzz_jpeg ] && quiet=(-close_fd_mask=2)
exec "$target" -max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/$name-" "${quiet[@]}" "$corpus" "$seeds"
