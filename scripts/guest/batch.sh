# Runs in the guest, from the control share: every job under /ctl/jobs with
# 32-bit Wine, its own environment and a time limit; each job's Unix exit
# status and duration go back to the host as /ctl/jobs/<n>/result.
set -u
# Through the page cache: without it a read of a large file comes back
# short (one 9p message), and Wine loads such an image with zeroed pages.
# The host leaves the share alone while the guest runs.
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,cache=loose share /share; then
  echo "batch: the job share did not mount"
  exit 1
fi
. /ctl/wine-env.sh
[ -f "$WINEPREFIX/.qel-ready" ] || echo "batch: no baked Wine prefix, first start will be slow"

now() { date +%s.%N; }
# A persistent wineserver: one start per batch instead of one per job.
t0=$(now)
wineserver -p
# The first Wine process of a boot starts Wine's services and fills the
# page and translation caches (tens of seconds under TCG); paid here so that
# it does not count against the first jobs' time limits. The same start
# turns off the crash debugger: under TCG it would hold a crashed job until
# its time limit instead of letting it end with the exception code.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
  /v Debugger /t REG_SZ /d false /f </dev/null >/dev/null 2>&1 ||
  echo "batch: could not turn off the crash debugger"
awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.1f\n", b - a }' >/ctl/warmup.seconds
echo "Wine warm-up $(cat /ctl/warmup.seconds) s"

run_job() {
  local d=/ctl/jobs/$1 argv envs limit start end rc
  mapfile -d '' argv <"$d/argv"
  mapfile -d '' envs <"$d/env"
  limit=$(cat "$d/timeout")
  start=$(now)
  env -- "${envs[@]}" timeout -k 5 "$limit" wine "${argv[@]}" </dev/null >"$d/stdout" 2>"$d/stderr"
  rc=$?
  end=$(now)
  awk -v a="$start" -v b="$end" -v rc="$rc" -v lim="$limit" 'BEGIN {
    s = b - a
    timed_out = (rc == 124 || rc == 137) && s >= lim - 0.5
    printf "%s %.3f\n", timed_out ? "timeout" : rc, s
  }' >"$d/result.tmp"
  mv "$d/result.tmp" "$d/result"
  echo "job $1: $(cat "$d/result")"
}
export -f run_job now

ls /ctl/jobs | xargs -r -P "$(cat /ctl/parallel 2>/dev/null || echo 1)" -I{} bash -c 'run_job "$1"' _ {}
wineserver -k
# Hand the jobs' files to the host before reporting the batch done.
sync
umount /share || echo "batch: the job share stayed busy"
touch /ctl/done
