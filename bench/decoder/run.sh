#!/usr/bin/env bash
# The decode process's own cost per picture (decode_cost): a tiny PNG
# probed and decoded through a decode process beside the same in-process.
# Builds it in build-bench (Release, -DCAMTOOLS_BENCH=ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" --preset bench -B "$build" >/dev/null
cmake --build "$build" -j3 --target decode_cost >/dev/null
"$build/bench/decoder/decode_cost" "${ROUNDS:-2000}"
