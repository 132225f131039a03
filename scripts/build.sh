#!/usr/bin/env bash
# Builds the trees: build/native (packer and native tests, with sanitizers),
# build/release (the optimised packer that package authors use), build/win64
# (the stub for the Wine tests), build/win32 (the product) and build/fuzz
# (the fuzz targets, clang).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/bootstrap.sh >/dev/null
scripts/build-libjpeg.sh

jobs="${QEL_JOBS:-2}"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/native -j "$jobs"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_SANITIZE=OFF >/dev/null
cmake --build build/release -j "$jobs" --target qelpack
for arch in x86_64 i686; do
  dir=build/win64; [ "$arch" = i686 ] && dir=build/win32
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" >/dev/null
  cmake --build "$dir" -j "$jobs"
done
# The readers of package bytes once more, with clang's libFuzzer.
tests/fuzz/build_libjpeg.sh build/fuzz-libjpeg
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build/fuzz -j "$jobs"
