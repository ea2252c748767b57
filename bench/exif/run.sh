#!/usr/bin/env bash
# Runs every benchmark of the EXIF decoder and prints the figures:
#   1. one process per photo: Vintrel vs exif and exiv2 (per_file.sh)
#   2. extraction + decoding throughput: ours vs libexif (exif_decode_bench)
#   3. heap allocations per photo (allocs.sh, valgrind)
#   4. one process per file on a 25 MB RAW and a 5 MB HEIC: Vintrel vs the
#      floor, exiftool -fast2 and exiv2 (containers.sh)
# Builds what it needs in build-bench (Release, -DCAMTOOLS_BENCH=ON).
#   run.sh [VINTREL]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
files=("${CAMTOOLS_CORPUS_DIR:-$root/../shared/corpus/jpeg}"/*.jpg)
[ -f "$root/samples/sample.jpg" ] && files+=("$root/samples/sample.jpg")

cmake -S "$root" --preset bench -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target exif_decode_bench exif_alloc_probe Vintrel_dynamic \
  exif_make_photos exif_read_floor >/dev/null
vintrel=${1:-}
if [ -z "$vintrel" ]; then
  cmake --build "$build" -j"$(nproc)" --target Vintrel >/dev/null
  vintrel=$build/exif-summary/Vintrel
fi

echo "== 1. one process per file"
"$root/bench/exif/per_file.sh" "$vintrel" "${files[@]}"

echo
echo "== 2. extraction + decoding throughput (Google Benchmark)"
json=$build/exif_decode_bench.json
"$build/bench/exif/exif_decode_bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$json" \
  --benchmark_out_format=json -- "${files[@]}"
python3 - "$json" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
for pair in ("File", "Memory", "Block"):
    ours, peer = runs[f"Ours_{pair}"], runs[f"Libexif_{pair}"]
    ratio = peer["real_time"] / ours["real_time"]
    print(f"  {pair:6s}: ours {ours['items_per_second']/1e3:9.1f}k files/s, "
          f"libexif {peer['items_per_second']/1e3:9.1f}k files/s, "
          f"ours {ratio:.1f}x faster (goal >= 10x) {'met' if ratio >= 10 else 'NOT met'}")
PY

echo
echo "== 3. heap allocations"
# valgrind cannot follow the allocations of the static program: count the
# same code linked dynamically.
"$root/bench/exif/allocs.sh" "$build/bench/exif/exif_alloc_probe" "$build/bench/exif/Vintrel_dynamic" "${files[@]}"

echo
echo "== 4. other kinds of photo file, one process per file"
"$root/bench/exif/containers.sh" "$vintrel" "$build/bench/exif/exif_read_floor" "$build/bench/exif/exif_make_photos" \
  "$root/samples/sample.jpg"
