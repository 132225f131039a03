#!/usr/bin/env bash
# Builds libjpeg-turbo (IJG API 62, static only) for both mingw targets from
# Debian's source package, into build/deps/<arch>. Reused when present.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="${QEL_DEPS_DIR:-$root/build/deps}"
src="$deps/src"

need_build=()
for arch in i686 x86_64; do
  [ -f "$deps/$arch/lib/libjpeg.a" ] || need_build+=("$arch")
done
[ ${#need_build[@]} -eq 0 ] && exit 0

mkdir -p "$src"
if [ ! -f "$src/CMakeLists.txt" ]; then
  dl=$(mktemp -d)
  (cd "$dl" && apt-get source --download-only -qq libjpeg-turbo >/dev/null)
  tarball=$(ls "$dl"/libjpeg-turbo_*.orig.tar.gz | head -n1)
  tar -xzf "$tarball" -C "$src" --strip-components=1
  rm -rf "$dl"
fi

for arch in "${need_build[@]}"; do
  bdir="$deps/build-$arch"
  rm -rf "$bdir"
  cmake -S "$src" -B "$bdir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/$arch" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DWITH_JPEG7=OFF \
    -DREQUIRE_SIMD=ON >/dev/null
  cmake --build "$bdir" -j2 --target jpeg-static >/dev/null
  mkdir -p "$deps/$arch/lib" "$deps/$arch/include"
  cp "$bdir/libjpeg.a" "$deps/$arch/lib/"
  cp "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$bdir/jconfig.h" "$deps/$arch/include/"
  rm -rf "$bdir"
  echo "libjpeg-turbo for $arch: $deps/$arch"
done
