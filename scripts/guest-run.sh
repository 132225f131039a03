#!/usr/bin/env bash
# Boots the 32-bit test guest once for a batch of jobs.
#   guest-run.sh [--deadline S] [--parallel N] CTL_DIR SHARE_DIR
# CTL_DIR/jobs/<n>/ holds argv and env (NUL-separated) and timeout (seconds);
# the guest writes CTL_DIR/jobs/<n>/result ("<status>|timeout <seconds>").
# SHARE_DIR is the guest's /share, Z:\share for Wine. The image boots as a
# snapshot, so batches never change it and may run side by side.
#   guest-run.sh --boot-only --writable CTL_DIR
# boots the image itself with CTL_DIR/batch.sh (used to prepare the image).
# Exit status: 0 done, 3 guest did not boot, 4 batch did not finish.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
guest=${QEL_GUEST_DIR:-$root/build/guest}

deadline=900 parallel=2 boot_only=0 writable=0
while [ $# -gt 0 ]; do
  case $1 in
    --deadline) deadline=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --boot-only) boot_only=1; shift ;;
    --writable) writable=1; shift ;;
    *) break ;;
  esac
done
ctl=$(cd "$1" && pwd)
share=${2:+$(cd "$2" && pwd)}

if [ "$boot_only" = 0 ]; then
  "$root/scripts/guest-image.sh"
  cp "$root/scripts/guest/batch.sh" "$root/scripts/guest/wine-env.sh" "$ctl/"
  echo "$parallel" >"$ctl/parallel"
fi
rm -f "$ctl/booted" "$ctl/done"

image=${QEL_GUEST_IMAGE:-$guest/root.img}
kernel=${QEL_GUEST_KERNEL:-$guest/vmlinuz}
initrd=${QEL_GUEST_INITRD:-$guest/initrd.img}
snapshot=on
[ "$writable" = 1 ] && snapshot=off

args=(
  -machine q35 -accel tcg,thread=multi
  # Plain "max" makes every 32-bit Wine process oops on iret under TCG.
  -cpu "${QEL_GUEST_CPU:-max,-smap,-smep}" -smp 2 -m 3072
  -display none -monitor none -serial "file:$ctl/console.log" -no-reboot
  -kernel "$kernel" -initrd "$initrd"
  -append "root=/dev/vda rw console=ttyS0 init=/qinit.sh quiet panic=1"
  -drive "file=$image,if=virtio,format=raw,snapshot=$snapshot"
  -virtfs "local,path=$ctl,mount_tag=ctl,security_model=none"
)
[ -n "$share" ] && args+=(-virtfs "local,path=$share,mount_tag=share,security_model=none")

start=$(date +%s.%N)
rc=0
timeout -k 10 "$deadline" qemu-system-x86_64 "${args[@]}" </dev/null >"$ctl/qemu.log" 2>&1 || rc=$?
seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')

if [ ! -f "$ctl/booted" ]; then
  echo "guest-run: the guest did not boot (qemu status $rc after $seconds s); console:" >&2
  tail -n 30 "$ctl/console.log" "$ctl/qemu.log" >&2 2>/dev/null || true
  exit 3
fi
if [ "$boot_only" = 0 ] && [ ! -f "$ctl/done" ]; then
  why="qemu status $rc"
  [ "$rc" = 124 ] && why="deadline of $deadline s passed"
  echo "guest-run: the batch did not finish ($why after $seconds s); batch log:" >&2
  tail -n 30 "$ctl/batch.log" "$ctl/console.log" >&2 2>/dev/null || true
  exit 4
fi
echo "guest-run: boot $(cut -d' ' -f3 "$ctl/booted") s, Wine warm-up $(cat "$ctl/warmup.seconds" 2>/dev/null || echo -) s, whole run $seconds s"
