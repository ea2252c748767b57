#!/usr/bin/env bash
# Runs the row scaler's benchmark: time per source megapixel at scale quality
# 0, 1 and 2 (scale_bench). Builds it in build-bench (Release,
# -DCAMTOOLS_BENCH=ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" --preset bench -B "$build" >/dev/null
cmake --build "$build" -j3 --target scale_bench >/dev/null
"$build/bench/scaler/scale_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
