#!/usr/bin/env bash
# Builds the trees: build/native (packer and native tests, with sanitizers),
# build/release (the optimised packer that package authors use), build/win64
# (the stub for the Wine tests) and build/win32 (the product).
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
