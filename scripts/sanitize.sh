#!/usr/bin/env bash
# Builds the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (gcc) in build-asan and runs them: the whole tree's unit tests (ctest label
# "unit"), or with --decoder-only just the EXIF decoder's tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-asan}
decoder_only=OFF
if [ "${1:-}" = "--decoder-only" ]; then
  decoder_only=ON
  build=${BUILD_DIR:-$root/build-asan-exif}
fi

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCAMTOOLS_DECODER_ONLY=$decoder_only -DCAMTOOLS_STATIC_VINTREL=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$build" -j"${JOBS:-$(nproc)}"
cd "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --output-on-failure -j"${JOBS:-$(nproc)}" -L "unit|host"
