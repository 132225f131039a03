#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: native unit
# tests, Windows-side tests and end-to-end scenarios under wine64, and the
# 32-bit product's scenarios in the guest (QEL_SKIP_GUEST=1 skips that lane
# locally; CI never skips it).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/build.sh || exit 1

# One X server for the whole run; every Wine program shares it.
if [ -z "${DISPLAY:-}" ]; then
  . scripts/lib/xvfb.sh
  start_xvfb
  trap 'kill $XVFB_PID 2>/dev/null' EXIT
fi
# Make the Wine prefix before the tests race for it.
scripts/wine-run.sh cmd /c exit 0 >/dev/null 2>&1 || true

status=0
summary=()
run_ctest() {
  local dir=$1; shift
  local log
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure "$@" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  summary+=("$(grep -E 'tests passed, .* failed out of' "$log" | tail -n1)")
  rm -f "$log"
}
run_ctest build/native -j2 -LE guest
# Each fuzz target a few seconds from its seeds; scripts/fuzz.sh runs them long.
run_ctest build/fuzz -j2
run_ctest build/win64 -j2

if [ "${QEL_SKIP_GUEST:-}" = 1 ] && [ -z "${CI:-}" ]; then
  echo "32-bit guest lane skipped (QEL_SKIP_GUEST=1)"
else
  # Built once and reused while its inputs are unchanged; its stage times show here.
  scripts/guest-image.sh || status=1
  run_ctest build/native -L guest
fi

passed=0; failed=0
for line in "${summary[@]}"; do
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  [[ "$total" =~ ^[0-9]+$ ]] && [[ "$bad" =~ ^[0-9]+$ ]] || continue
  passed=$((passed + total - bad)); failed=$((failed + bad))
done
echo "${passed} passed, ${failed} failed"
exit $status
