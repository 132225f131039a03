#!/usr/bin/env bash
# build_libjpeg.sh OUTDIR: libjpeg-turbo from Debian's source package, built
# natively with clang and instrumented for the fuzzer and ASan, so that the
# JPEG target is guided by the decoder's own branches (Debian's binary build
# is not instrumented). C code only: the SIMD assembly would hide the paths.
# Reused when present.
set -euo pipefail
out=$(realpath -m "$1")
[ -f "$out/lib/libjpeg.a" ] && exit 0
src="$out/src"
if [ ! -f "$src/CMakeLists.txt" ]; then
  mkdir -p "$src"
  dl=$(mktemp -d)
  (cd "$dl" && apt-get source --download-only -qq libjpeg-turbo >/dev/null 2>&1)
  tar -xzf "$(ls "$dl"/libjpeg-turbo_*.orig.tar.gz | head -n1)" -C "$src" --strip-components=1
  rm -rf "$dl"
fi
flags="-g -O1 -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer"
cmake -S "$src" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_C_FLAGS="$flags" -DCMAKE_INSTALL_PREFIX="$out" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF >/dev/null
cmake --build "$out/build" -j "${QEL_JOBS:-2}" --target jpeg-static >/dev/null
mkdir -p "$out/lib" "$out/include"
cp "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$out/build/jconfig.h" "$out/include/"
cp "$out/build/libjpeg.a" "$out/lib/"
