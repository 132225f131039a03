#!/bin/sh
# PID 1 of the 32-bit test guest. No service manager: mount what Wine and
# the batch need, run the batch from the control share, power off.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
# The initramfs hands some of these over already mounted.
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sys /sys
mountpoint -q /dev || mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /dev/shm
modprobe 9pnet_virtio
modprobe 9p
mkdir -p /ctl /share
# The job share is mounted by the batch script, which knows how it is used.
if mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,cache=none ctl /ctl; then
  echo "qel-guest: up $(cut -d' ' -f1 /proc/uptime)" > /ctl/booted
  [ -f /ctl/batch.sh ] && /bin/bash /ctl/batch.sh > /ctl/batch.log 2>&1
  umount /share 2>/dev/null
  umount /ctl
else
  echo "qel-guest: no control share" > /dev/console
fi
sync
mount -o remount,ro / 2>/dev/null
echo o > /proc/sysrq-trigger
sleep 60
