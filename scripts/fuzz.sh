#!/usr/bin/env bash
# Builds the decoder's fuzz target with clang (libFuzzer, ASan, UBSan) in
# build-fuzz (or $BUILD_DIR) and runs it for the given number of seconds
# (default 60). Exits non-zero on any finding; the input that caused it is
# left in the build directory's artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${BUILD_DIR:-$root/build-fuzz}
mkdir -p "$out"
out=$(cd "$out" && pwd)
corpus_jpegs=${CAMTOOLS_CORPUS_DIR:-$root/../shared/corpus/jpeg}
mkdir -p "$out/seeds" "$out/corpus" "$out/artifacts"

cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAMTOOLS_FUZZ=ON \
  -DCMAKE_C_COMPILER="${CC_FUZZ:-clang}" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" >/dev/null
cmake --build "$out" -j"${JOBS:-$(nproc)}" --target exif_fuzz make_seeds
fuzz="$out/fuzz/exif_fuzz"

"$out/fuzz/make_seeds" "$out/seeds"
if [ -d "$corpus_jpegs" ]; then
  cp "$corpus_jpegs"/*.jpg "$out/seeds/" 2>/dev/null || true
fi
[ -f "$root/samples/sample.jpg" ] && cp "$root/samples/sample.jpg" "$out/seeds/"

# New inputs go to corpus/, the seeds are read only. An APP1 segment is at
# most 65535 bytes, so 70000 covers every layout the scan looks at.
cd "$out"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
"$fuzz" -max_total_time="$seconds" -max_len=70000 -timeout=10 \
  -dict="$root/fuzz/exif.dict" -artifact_prefix="$out/artifacts/" -print_final_stats=1 \
  "$out/corpus" "$out/seeds"
