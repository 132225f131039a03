#!/usr/bin/env bash
# Builds the disk image of the 32-bit test guest into build/guest: Debian 12
# minbase with its amd64 kernel (32-bit emulation on), Xvfb and wine32, and a
# Wine prefix made once at build time so that batches skip Wine's first start.
# Reused while this script and the guest init are unchanged.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${QEL_GUEST_DIR:-$root/build/guest}

base_packages=linux-image-amd64,systemd-sysv,udev,xvfb,xauth
wine_packages=(wine wine32:i386)

stamp=$(cat "$root/scripts/guest-image.sh" "$root/scripts/guest/qinit.sh" "$root/scripts/guest/wine-env.sh" | sha256sum | cut -c1-32)
mkdir -p "$out"
exec 9>"$out.lock"
flock 9
if [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp" ] && [ -f "$out/root.img" ]; then
  exit 0
fi

# A build killed inside the chroot can leave the host's /proc, /sys and /dev
# bound under the root: unmount them and never delete across file systems.
remove_tree() {
  local m
  for m in $(awk -v p="$1/" 'index($2, p) == 1 { print $2 }' /proc/mounts | sort -r); do
    umount -l "$m" || true
  done
  rm -rf --one-file-system "$1"
}

work="$out/work"
if [ "$(cat "$work/stamp" 2>/dev/null)" != "$stamp" ]; then
  remove_tree "$work"
fi
mkdir -p "$work"
echo "$stamp" >"$work/stamp"
rm -f "$out/stamp"
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# Debian's mirror exactly as the host has it configured; no other network.
host_sources=/etc/apt/sources.list.d/debian.sources
mirror=$( (grep -hs '^URIs:' "$host_sources" || true) | awk '{print $2}' | grep -v security | sed -n 1p)
if [ -z "$mirror" ]; then
  mirror=$( (grep -hs '^deb ' /etc/apt/sources.list || true) | awk '{print $2}' | grep -v security | sed -n 1p)
fi
mirror=${mirror:-http://deb.debian.org/debian}

rootfs="$work/rootfs"
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ ! -f "$work/rootfs.done" ]; then
  t=$(now)
  remove_tree "$rootfs"
  debootstrap --variant=minbase --include="$base_packages" bookworm "$rootfs" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; exit 1; }
  echo "guest-image: debootstrap $(elapsed "$t") s"

  t=$(now)
  if [ -f "$host_sources" ]; then
    cp "$host_sources" "$rootfs/etc/apt/sources.list.d/debian.sources"
    : >"$rootfs/etc/apt/sources.list"
  fi
  for m in proc sys dev; do
    mount --bind "/$m" "$rootfs/$m"
    mounted+=("$rootfs/$m")
  done
  chroot "$rootfs" /bin/sh -ec "
    export DEBIAN_FRONTEND=noninteractive
    dpkg --add-architecture i386
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends ${wine_packages[*]}
    apt-get clean
    rm -rf /var/lib/apt/lists/*
  " >"$work/wine-install.log" 2>&1 || { tail -20 "$work/wine-install.log"; exit 1; }
  cleanup
  mounted=()
  install -m 0755 "$root/scripts/guest/qinit.sh" "$rootfs/qinit.sh"
  echo qelguest >"$rootfs/etc/hostname"
  echo "guest-image: wine install $(elapsed "$t") s"
  touch "$work/rootfs.done"
fi

if [ ! -f "$work/img.done" ]; then
  t=$(now)
  cp "$(ls "$rootfs"/boot/vmlinuz-* | sort -V | tail -1)" "$work/vmlinuz"
  cp "$(ls "$rootfs"/boot/initrd.img-* | sort -V | tail -1)" "$work/initrd.img"
  rm -f "$work/root.img"
  mke2fs -q -t ext4 -d "$rootfs" "$work/root.img" 5G
  echo "guest-image: mke2fs $(elapsed "$t") s"
  touch "$work/img.done"
fi

# Wine's first start (about a minute under TCG) is paid here, once per image:
# the prefix is baked into the image and every batch boots a snapshot of it.
t=$(now)
ctl="$work/bake"
rm -rf "$ctl"
mkdir -p "$ctl"
cat >"$ctl/batch.sh" <<'BAKE'
set -u
. /ctl/wine-env.sh
start=$(date +%s.%N)
wineboot -i
wineserver -w
end=$(date +%s.%N)
if [ -f "$WINEPREFIX/system.reg" ]; then
  touch "$WINEPREFIX/.qel-ready"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f\n", b - a }' >/ctl/wineboot.seconds
fi
BAKE
cp "$root/scripts/guest/wine-env.sh" "$ctl/wine-env.sh"
QEL_GUEST_IMAGE="$work/root.img" QEL_GUEST_KERNEL="$work/vmlinuz" QEL_GUEST_INITRD="$work/initrd.img" \
  "$root/scripts/guest-run.sh" --boot-only --writable "$ctl"
[ -f "$ctl/wineboot.seconds" ] || { echo "guest-image: Wine prefix was not made" >&2; tail -30 "$ctl/console.log" >&2; exit 1; }
echo "guest-image: boot + Wine prefix $(elapsed "$t") s (wineboot $(cat "$ctl/wineboot.seconds") s)"

mv "$work/root.img" "$out/root.img"
mv "$work/vmlinuz" "$out/vmlinuz"
mv "$work/initrd.img" "$out/initrd.img"
remove_tree "$work"
echo "$stamp" >"$out/stamp"
echo "guest-image: ready in $out"
