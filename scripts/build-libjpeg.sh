#!/usr/bin/env bash
# Builds libjpeg-turbo (IJG API 62, static only) for both mingw targets from
# Debian's source package, into build/deps/<arch>. Reused while it was built
# with the same options.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="${QEL_DEPS_DIR:-$root/build/deps}"
src="$deps/src"

# The C code only: the SIMD routines would add about 180 KB to every package
# (their dispatcher pulls in the encoder's as well) to save milliseconds on a
# splash decoded once. It is also the code the fuzz targets exercise.
options=(-DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DWITH_JPEG7=OFF
  -DWITH_SIMD=OFF)

need_build=()
for arch in i686 x86_64; do
  if [ ! -f "$deps/$arch/lib/libjpeg.a" ] || [ "$(cat "$deps/$arch/build-options" 2>/dev/null)" != "${options[*]}" ]; then
    need_build+=("$arch")
  fi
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
    "${options[@]}" >/dev/null
  cmake --build "$bdir" -j2 --target jpeg-static >/dev/null
  mkdir -p "$deps/$arch/lib" "$deps/$arch/include"
  cp "$bdir/libjpeg.a" "$deps/$arch/lib/"
  cp "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$bdir/jconfig.h" "$deps/$arch/include/"
  rm -rf "$bdir"
  echo "${options[*]}" >"$deps/$arch/build-options"
  echo "libjpeg-turbo for $arch: $deps/$arch"
done
