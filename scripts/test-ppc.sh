#!/usr/bin/env bash
# Builds for 32-bit big-endian PowerPC, the home platform's CPU, everything
# that needs no Linux host library (the decoder, the shell services, the
# programs' logic, Vintrel) with their unit tests on the fake platform, and
# runs the tests under qemu-ppc. Needs g++-powerpc-linux-gnu, qemu-user and
# googletest. The build (the ppc preset) goes to build-ppc, or to $BUILD_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-ppc}
jobs=${JOBS:-$(nproc)}

cmake -S "$root" --preset ppc -B "$build" -DWERROR="${WERROR:-OFF}"
cmake --build "$build" -j"$jobs"
cd "$build"
ctest --output-on-failure -j"$jobs"
