#!/usr/bin/env bash
# Builds the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (gcc; the sanitize preset) in build-asan and runs them: the whole tree's
# unit and host tests (ctest labels "unit" and "host"), or with
# --decoder-only just the EXIF decoder's tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-asan}
decoder_only=OFF
if [ "${1:-}" = "--decoder-only" ]; then
  decoder_only=ON
  build=${BUILD_DIR:-$root/build-asan-exif}
fi

cmake -S "$root" --preset sanitize -B "$build" -DCAMTOOLS_DECODER_ONLY=$decoder_only -DWERROR="${WERROR:-OFF}"
cmake --build "$build" -j"${JOBS:-$(nproc)}"
cd "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan-suppressions.txt
ctest --output-on-failure -j"${JOBS:-$(nproc)}" -L "unit|host"
