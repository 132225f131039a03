#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages only.
# Idempotent: when everything is present it changes nothing and takes seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

need=(
  cmake ninja-build pkg-config
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev
  wine64 xvfb xauth x11-utils imagemagick python3
  zlib1g-dev libdeflate-dev libtomlplusplus-dev libcli11-dev libssl-dev
  googletest libgtest-dev libjpeg-turbo-progs libjpeg62-turbo-dev
  osslsigncode dpkg-dev openssl clang-format
  clang-14 libclang-rt-14-dev
)
if [ "${QEL_SKIP_GUEST:-}" != 1 ] || [ -n "${CI:-}" ]; then
  need+=(qemu-system-x86 qemu-user-static debootstrap e2fsprogs)
fi

# The peer of scripts/bench.sh, for that benchmark only.
if [ "${QEL_BENCH:-}" = 1 ]; then
  need+=(nsis)
fi

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done

# libjpeg-turbo's source comes from Debian's bookworm deb-src.
src_list=/etc/apt/sources.list.d/qelstub-src.sources
if ! grep -rqsE '^(deb-src .*bookworm|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  uri=$( (grep -rhs -E '^(deb|URIs:) ' /etc/apt/sources.list /etc/apt/sources.list.d/ || true) | grep -o 'http[^ ]*debian/\?' | sed -n 1p || true)
  cat > "$src_list" <<SRC
Types: deb-src
URIs: ${uri:-http://deb.debian.org/debian}
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  missing+=(--update-needed)
fi

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  pkgs=()
  for p in "${missing[@]}"; do [ "$p" = --update-needed ] || pkgs+=("$p"); done
  [ ${#pkgs[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${pkgs[@]}"
fi

# The product uses the win32 thread model of mingw-w64 (no winpthread DLL).
for t in i686 x86_64; do
  for tool in gcc g++; do
    alt="/usr/bin/$t-w64-mingw32-$tool-win32"
    [ -x "$alt" ] && update-alternatives --set "$t-w64-mingw32-$tool" "$alt" >/dev/null 2>&1 || true
  done
done
# The guest image's i386 maintainer scripts run under qemu-user; this kernel
# has no 32-bit emulation, so i386 ELF needs a binfmt_misc entry (F: the
# interpreter is opened now and works inside the chroot too).
if [ "${QEL_SKIP_GUEST:-}" != 1 ] || [ -n "${CI:-}" ]; then
  bm=/proc/sys/fs/binfmt_misc
  [ -e "$bm/register" ] || mount -t binfmt_misc binfmt_misc "$bm"
  if [ ! -e "$bm/qemu-i386" ]; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' > "$bm/register"
  fi
fi
echo "bootstrap: ok"
