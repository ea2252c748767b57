#!/usr/bin/env bash
# Builds the EXIF decoder's tests for 32-bit big-endian PowerPC and runs them
# under qemu-ppc. Needs g++-powerpc-linux-gnu, qemu-user and googletest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-ppc}

cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/powerpc-linux-gnu.cmake" \
  -DCAMTOOLS_DECODER_ONLY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)"
