#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS]: builds the fuzz targets (build/fuzz, clang) and
# runs each for SECONDS (default 60) from its corpus under build/fuzz/corpus,
# which grows from run to run. Prints per target the executions, the corpus
# size and the outcome; a crash leaves its input in build/fuzz/artifacts and
# the log in build/fuzz/logs. QEL_FUZZ_RUNS=N also stops each target after N
# executions; QEL_FUZZ_JOBS=n runs n targets at once (default 1: the cores are
# shared); QEL_FUZZ_TARGETS="record jpeg" runs only those. Exit status 1 when
# any target failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
runs=${QEL_FUZZ_RUNS:--1}
jobs=${QEL_FUZZ_JOBS:-1}
fuzz=build/fuzz

tests/fuzz/build_libjpeg.sh build/fuzz-libjpeg || exit 1
cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null || exit 1
cmake --build "$fuzz" -j "${QEL_JOBS:-2}" >/dev/null || exit 1
tests/fuzz/make_seeds.sh "$fuzz/tests/fuzz/fuzz_seeds" python3 "$root" "$fuzz/seeds" || exit 1
mkdir -p "$fuzz/logs"

targets=()
for exe in "$fuzz"/tests/fuzz/fuzz_*; do
  name=$(basename "$exe")
  [ "$name" = fuzz_seeds ] || targets+=("${name#fuzz_}")
done
[ -n "${QEL_FUZZ_TARGETS:-}" ] && read -ra targets <<<"$QEL_FUZZ_TARGETS"

run() {
  local t=$1
  tests/fuzz/run_target.sh "$fuzz/tests/fuzz/fuzz_$t" "$seconds" "$fuzz/corpus/$t" "$fuzz/seeds/$t" \
    "$fuzz/artifacts" "$runs" >"$fuzz/logs/$t.log" 2>&1
  echo $? >"$fuzz/logs/$t.rc"
}
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run "$t" &
done
wait

status=0
printf '%-15s %14s %9s %10s  %s\n' target executions "exec/s" corpus outcome
for t in "${targets[@]}"; do
  log=$fuzz/logs/$t.log
  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n1; }
  rc=$(cat "$fuzz/logs/$t.rc")
  outcome=ok
  if [ "$rc" != 0 ]; then
    outcome="FAILED ($(grep -m1 -oE 'ERROR: [A-Za-z]+: [a-z -]+|SUMMARY: .*' "$log" || echo "exit $rc"))"
    status=1
  fi
  printf '%-15s %14s %9s %10s  %s\n' "$t" "$(stat number_of_executed_units)" "$(stat average_exec_per_sec)" \
    "$(find "$fuzz/corpus/$t" -type f | wc -l)" "$outcome"
done
exit $status
